/*
 * Opens, reads and describes log files that other processes may be writing or rotating.
 * StatLogFile looks at whatever a path names now, while OpenLogFile returns a handle that stays
 * with its file even after a rename. Both build their status from FromInfo and then
 * AddHandleFacts, so the two results can be compared, for instance by identity. Handles are opened
 * with full sharing so that reading does not get in the way of rotation.
 */
#include <windows.h>

#include <memory>

#include "platform/log_file.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

Error SysError(const char* op, const std::string& path, DWORD code) {
  const std::string text = SystemMessage(code);
  return Error(path + ": " + op + ": " + text);
}

// Others may write, rename and delete the file while it is open here (rotation).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-ns intervals between 1601 and 1970.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;

LogFileStatus FromInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  LogFileStatus s;
  // Volume serial number and file index together identify the file itself, so a rename keeps the
  // identity.
  s.identity = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  s.size =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  // The epoch is taken off before scaling, since the ticks since 1601 times 100 would overflow 64
  // bits. Ticks of 116444736010000000 leave 10000000, which is 1000000000 ns or one second after
  // 1970.
  s.mod_time_ns = (ticks - kEpochDelta) * 100;
  // Only the read-only attribute is known here, so the mode is one of two values, the same for
  // owner, group and others.
  s.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  s.links = info.nNumberOfLinks;
  s.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return s;
}

// A file deleted while others still hold it open stays "delete pending": its name answers
// "access denied" and cannot be created anew until the last handle closes. It counts as
// gone (no links), so that the watcher reads it to its end and lets it go.
// Only disk files are regular: a pipe or console name is not read.
void AddHandleFacts(HANDLE h, LogFileStatus& s) {
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending)
    s.links = 0;
  if (GetFileType(h) != FILE_TYPE_DISK) s.regular = false;
}

// Owns the handle from construction on and closes it in the destructor; copying is deleted so that
// it is closed once.
class WindowsLogFile final : public LogFileHandle {
 public:
  WindowsLogFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsLogFile() override { CloseHandle(h_); }
  WindowsLogFile(const WindowsLogFile&) = delete;
  WindowsLogFile& operator=(const WindowsLogFile&) = delete;

  Result<LogFileStatus> Status() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_, &info)) return SysError("status", path_, GetLastError());
    LogFileStatus s = FromInfo(info);
    AddHandleFacts(h_, s);
    return s;
  }

  Result<std::size_t> ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    // On this synchronous handle the OVERLAPPED only carries the start position, so reads do not
    // depend on the current file pointer. Offset 0x100000010 splits into a low part of 0x10 and a
    // high part of 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    // ReadFile takes a 32-bit length, so a larger request is cut and the caller gets fewer bytes
    // than it asked for.
    DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    if (!ReadFile(h_, buffer, want, &got, &at)) {
      DWORD code = GetLastError();
      // With an explicit offset, reading at or past the end is reported as this error. It becomes
      // a count of 0, so reaching the end is not a failure.
      if (code == ERROR_HANDLE_EOF) return std::size_t{0};
      return SysError("read", path_, code);
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE h_;
  std::string path_;
};

}  // namespace

Result<std::optional<LogFileStatus>> StatLogFile(const std::string& path) {
  // Attribute access is enough for a status, and backup semantics let a directory be opened, so it
  // is reported as not regular instead of failing.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A missing file is a normal answer, an empty optional; other failures are errors.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<LogFileStatus>();
    return SysError("status", path, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  // Saved at once because AddHandleFacts and CloseHandle may change the last error.
  DWORD code = GetLastError();
  LogFileStatus s = ok ? FromInfo(info) : LogFileStatus{};
  if (ok) AddHandleFacts(h, s);
  CloseHandle(h);
  if (!ok) return SysError("status", path, code);
  return std::optional<LogFileStatus>(s);
}

Result<std::unique_ptr<LogFileHandle>> OpenLogFile(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SysError("cannot open for reading", path, GetLastError());
  // The handle gets its owner before the checks, so the early returns below close it.
  auto file = std::make_unique<WindowsLogFile>(h, path);
  auto st = file->Status();
  if (!st) return st.Err();
  if (!st->regular) return Error(path + ": " + NotRegularText());
  return std::unique_ptr<LogFileHandle>(std::move(file));
}

std::string FileModeText(const LogFileStatus& status) {
  std::string text = status.regular ? "-" : "d";
  const char* letters = "rwxrwxrwx";
  // The mask moves from owner read (0400) down to others' execute (0001). Mode 0444 gives
  // r--r--r-- and 0666 gives rw-rw-rw-.
  for (int bit = 0; bit < 9; ++bit) text += (status.mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace ostrel::platform
