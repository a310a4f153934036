#include <windows.h>

#include <algorithm>

#include "platform/append_file.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// The writers' lock is one byte far past any real end of file: Windows locks are
// mandatory, and a lock on written bytes would stop the other writer's appends.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

class WindowsAppendFile final : public AppendFile {
 public:
  WindowsAppendFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  Error Write(std::string_view text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
      if (!WriteFile(h_.get(), text.data() + done, want, &put, nullptr) || put == 0)
        return Error("write " + path_ + ": " + SystemMessage(GetLastError()));
      done += put;
    }
    return Error();
  }

  Result<FileIdentity> Identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_.get(), &info))
      return Error("status " + path_ + ": " + SystemMessage(GetLastError()));
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  void Lock() override {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    (void)LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  }
  void Unlock() override {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    (void)UnlockFileEx(h_.get(), 0, 1, 0, &at);
  }

 private:
  UniqueHandle h_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end. FILE_READ_DATA
  // because LockFileEx needs read or write access to the handle: without it the lock fails
  // and the writers' rotations are not ordered. No inheritable security attributes: started
  // programs do not get the handle. Shared for rename and delete so that the other writer
  // can rotate the file.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error("can't open logfile " + path + ": " + SystemMessage(GetLastError()));
  return std::unique_ptr<AppendFile>(std::make_unique<WindowsAppendFile>(h, path));
}

}  // namespace ostrel::platform
