#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/file_change_watch.h"
#include "platform/linux/unique_fd.h"

namespace ostrel::platform {
namespace {

constexpr std::uint32_t kDirectoryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR;
// IN_ATTRIB also reports the link count falling, as when the file is replaced by a rename.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct FileChangeWatch::State {
  UniqueFd events{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  UniqueFd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::string name;  // the file's name in its directory
  int directory_wd = -1;
  int file_wd = -1;

  // Reads every queued event; true when one concerns the watched file.
  bool DrainConcerning() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool concerning = false;
    for (;;) {
      const ssize_t n = ::read(events.get(), buffer.data(), buffer.size());
      if (n <= 0) return concerning;  // EAGAIN: nothing more queued
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (e->mask & IN_Q_OVERFLOW) concerning = true;  // events were lost: assume the worst
        if (e->wd == file_wd && e->wd >= 0) concerning = true;
        if (e->wd == directory_wd && e->wd >= 0 && (e->mask & IN_IGNORED)) concerning = true;
        if (e->wd == directory_wd && e->len > 0 && name == e->name) concerning = true;
        at += static_cast<ssize_t>(sizeof(inotify_event)) + e->len;
      }
    }
  }

  void Rewatch(int& wd, int renewed) {
    if (wd >= 0 && wd != renewed) ::inotify_rm_watch(events.get(), wd);
    wd = renewed;
  }

  void WakeWaiter() {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
};

FileChangeWatch::FileChangeWatch() : state_(std::make_unique<State>()) {}

FileChangeWatch::~FileChangeWatch() = default;

bool FileChangeWatch::Watch(const std::string& path) {
  State& s = *state_;
  if (s.events.get() < 0 || s.wake.get() < 0) return false;
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  s.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Adding a watch again for the same file gives the same descriptor, so a watch that is
  // still in place is only renewed. One on another file (the old file renamed aside, as the
  // write-back's backup is, or another directory) is removed, or its changes would wake
  // the waiter for nothing.
  s.Rewatch(s.directory_wd, ::inotify_add_watch(s.events.get(), directory.c_str(), kDirectoryEvents));
  if (s.directory_wd < 0) return false;
  // Absent: the directory sees it come.
  s.Rewatch(s.file_wd, ::inotify_add_watch(s.events.get(), path.c_str(), kFileEvents));
  (void)s.DrainConcerning();
  return true;
}

FileChangeWatch::Outcome FileChangeWatch::WaitForChange(std::stop_token stop,
                                                        std::chrono::milliseconds longest) {
  State& s = *state_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + longest;
  std::stop_callback on_stop(stop, [&s] { s.WakeWaiter(); });
  for (;;) {
    if (stop.stop_requested()) return Outcome::kStopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Outcome::kTimedOut;
    std::array<pollfd, 2> fds{{{s.events.get(), POLLIN, 0}, {s.wake.get(), POLLIN, 0}}};
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) return Outcome::kTimedOut;  // cannot wait: let the caller look
    if (fds[0].revents & POLLIN && s.DrainConcerning()) return Outcome::kChanged;
  }
}

}  // namespace ostrel::platform
