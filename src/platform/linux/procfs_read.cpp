/*
 * Reads kernel files and link targets through direct system calls. A file is read in chunks until
 * a read returns 0, and failures come back as errno values.
 */
#include "platform/linux/procfs_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::platform::procfs {

int ReadKernelFile(const char* path, std::string& out) {
  out.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  constexpr std::size_t kChunk = 4096;
  int err = 0;
  for (;;) {
    std::size_t used = out.size();
    out.resize(used + kChunk);
    ssize_t n = ::read(fd, out.data() + used, kChunk);
    if (n < 0) {
      if (errno == EINTR) {
        out.resize(used);
        continue;
      }
      err = errno;
      out.resize(used);
      break;
    }
    // Trims the chunk to what arrived: 5000 bytes may come as 4096, 904 and then 0.
    out.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return err;
}

int ReadLink(const char* path, std::string& out) {
  char buf[4096];
  ssize_t n = ::readlink(path, buf, sizeof buf);
  if (n < 0) {
    out.clear();
    return errno;
  }
  // readlink writes no closing NUL, so its count gives the length.
  out.assign(buf, static_cast<std::size_t>(n));
  return 0;
}

}  // namespace ostrel::platform::procfs
