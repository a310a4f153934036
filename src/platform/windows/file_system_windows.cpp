/*
 * Wraps the Win32 file calls behind the FileSystem interface. Each method widens its UTF-8 path,
 * makes the system call and, on failure, turns the last error code into an Error through SysError;
 * a default-constructed Error means success. Open files sit in Handle, so early returns close
 * them. The class adds no fields, so the one object handed out by LocalFileSystem carries no state
 * from call to call.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/windows/wide_text.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

// The code comes in as an argument, so the last error is read before SystemMessage or the string
// building can change it.
Error SysError(const char* op, const std::string& path, DWORD code) {
  const std::string text = SystemMessage(code);
  return Error(std::string(op) + " " + path + ": " + text);
}

// unique_ptr skips its deleter only for null, while CreateFileW reports failure with
// INVALID_HANDLE_VALUE, so a failed open still arrives here and must be filtered out.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

class WindowsFileSystem final : public FileSystem {
 public:
  Result<FileInfo> Stat(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
      return SysError("stat", path, GetLastError());
    }
    // The two 32-bit halves are joined through the union. A tick count of 116444736010000000
    // divides to 11644473601 seconds, and taking off the epoch gap leaves 1.
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // 100-ns ticks since 1601-01-01 to whole seconds since 1970-01-01.
    std::int64_t seconds = static_cast<std::int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
    ULARGE_INTEGER size;
    size.LowPart = data.nFileSizeLow;
    size.HighPart = data.nFileSizeHigh;
    return FileInfo{seconds, static_cast<std::int64_t>(size.QuadPart)};
  }

  Result<std::string> ReadFile(const std::string& path) override {
    // All three share modes are granted, so reading does not stop others from writing, renaming or
    // deleting the file.
    Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return SysError("open", path, GetLastError());
    std::string out;
    char buf[8192];
    for (;;) {
      DWORD n = 0;
      // The leading :: is needed: inside the class the plain name finds the member ReadFile
      // instead of the Win32 call.
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return SysError("read", path, GetLastError());
      // A successful read of zero bytes marks the end. The size is not asked for beforehand, so a
      // file that grows while it is read is still followed to its end.
      if (n == 0) break;
      out.append(buf, n);
    }
    return out;
  }

  Error WriteFileSynced(const std::string& path, std::string_view content) override {
    // The result is ignored because the file may not exist. If an old file could not be removed,
    // CREATE_NEW below fails and reports it as an open error.
    DeleteFileW(Widen(path).c_str());
    // The new file inherits the directory's access list.
    Handle h(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return SysError("open", path, GetLastError());
    std::size_t done = 0;
    while (done < content.size()) {
      // WriteFile takes a 32-bit length, so content goes out in pieces of at most 1 MiB: 2.5 MiB
      // takes three full writes. Empty content skips the loop and leaves an empty file.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
      DWORD n = 0;
      if (!WriteFile(h.get(), content.data() + done, chunk, &n, nullptr)) {
        return SysError("write", path, GetLastError());
      }
      done += n;
    }
    // Success is reported only after the data has been flushed to the device, not just handed to
    // the system cache.
    if (!FlushFileBuffers(h.get())) return SysError("flush", path, GetLastError());
    return Error();
  }

  Error CopyPermissions(const std::string&, const std::string&) override { return Error(); }

  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  // Write-through holds the return back until the move is on disk.
  Error ReplaceFile(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return SysError("rename", from, GetLastError());
    }
    return Error();
  }

  Error RemoveFile(const std::string& path) override {
    if (!DeleteFileW(Widen(path).c_str())) return SysError("remove", path, GetLastError());
    return Error();
  }

  Result<std::string> ResolveLinks(const std::string& path) override {
    // Zero access is enough to ask for the name, and backup semantics let directories be opened
    // too. Links are followed because FILE_FLAG_OPEN_REPARSE_POINT is not set.
    Handle h(CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return SysError("resolve", path, GetLastError());
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
    // On success n excludes the terminating null, but when the buffer is too small it is the
    // needed size with the null. A 300-character path returns 301 first, then 300 into a buffer of
    // 302.
    if (n >= buf.size()) {
      buf.assign(n + 1, L'\0');
      n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buf.size()) return SysError("resolve", path, GetLastError());
    buf.resize(n);
    // The answer carries the long-path prefix: \\?\C:\... or \\?\UNC\server\share\...
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      // The UNC prefix is tested first because it also starts with the shorter one. Dropping its 8
      // characters leaves server\share, which gets its two leading backslashes back.
      buf = L"\\\\" + buf.substr(8);
    } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
      buf = buf.substr(4);
    }
    return Narrow(buf.data(), static_cast<int>(buf.size()));
  }
};

}  // namespace

FileSystem& LocalFileSystem() {
  static NoDestructor<WindowsFileSystem> fs;  // read by background threads until exit
  return *fs;
}

char PathSeparator() { return '\\'; }

}  // namespace ostrel::platform
