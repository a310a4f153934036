#include <windows.h>

#include <algorithm>

#include "platform/file_change_watch.h"
#include "platform/stop_wait.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// A change-notification handle, closed with its own call.
class ChangeHandle {
 public:
  ChangeHandle() = default;
  ~ChangeHandle() { Close(); }
  ChangeHandle(const ChangeHandle&) = delete;
  ChangeHandle& operator=(const ChangeHandle&) = delete;
  void Reset(HANDLE h) {
    Close();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  HANDLE get() const { return h_; }

 private:
  void Close() {
    if (h_ != nullptr) ::FindCloseChangeNotification(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;
};

}  // namespace

// The notification names no file: any write, size change or new name in the file's
// directory ends the wait, and the caller looks at the file again.
struct FileChangeWatch::State {
  ChangeHandle changes;
};

FileChangeWatch::FileChangeWatch() : state_(std::make_unique<State>()) {}

FileChangeWatch::~FileChangeWatch() = default;

bool FileChangeWatch::Watch(const std::string& path) {
  // Named pipes live in no directory whose changes are notified.
  if (path.rfind("\\\\.\\pipe\\", 0) == 0) {
    state_->changes.Reset(nullptr);
    return false;
  }
  const auto cut = path.find_last_of("\\/");
  const std::string directory = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  // A new handle holds no earlier changes.
  state_->changes.Reset(::FindFirstChangeNotificationW(
      Widen(directory).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE));
  return state_->changes.get() != nullptr;
}

// One wait on the change handle and the stop's event: the thread sleeps until either
// is set or the time is up.
FileChangeWatch::Outcome FileChangeWatch::WaitForChange(std::stop_token stop,
                                                        std::chrono::milliseconds longest) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + longest;
  StopSignal signal(stop);
  HANDLE handles[2];
  DWORD count = 0;
  if (signal.Event() != nullptr) handles[count++] = signal.Event();
  HANDLE h = state_->changes.get();
  if (h != nullptr) handles[count++] = h;
  for (;;) {
    if (stop.stop_requested()) return Outcome::kStopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Outcome::kTimedOut;
    // INFINITE is all ones: a wait of 49 days or more is cut short and looked at again.
    const DWORD ms = static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
    const DWORD rc = count == 0 ? (::Sleep(ms), WAIT_TIMEOUT) : ::WaitForMultipleObjects(count, handles, FALSE, ms);
    if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + count && handles[rc - WAIT_OBJECT_0] == h) {
      ::FindNextChangeNotification(h);
      return Outcome::kChanged;
    }
    if (rc == WAIT_FAILED) ::Sleep(std::min<DWORD>(ms, 1000));  // a closed handle: no busy loop
  }
}

}  // namespace ostrel::platform
