#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/parent_process.h"

namespace ostrel::platform {

Result<int> ParentProcessId() { return static_cast<int>(::getppid()); }

bool WaitForProcessExit(int pid, std::chrono::milliseconds max) {
  // A pidfd becomes readable when the process ends (Linux 5.3 and later).
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(max.count()));
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r >= 0;
}

}  // namespace ostrel::platform
