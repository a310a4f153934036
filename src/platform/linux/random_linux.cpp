// Random bytes from the kernel's generator.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random.h"

namespace ostrel::platform {

// getrandom may return fewer bytes than asked, so the loop advances until len is 0. Flags of 0
// make it wait until the kernel's generator is seeded.
Error RandomBytes(std::uint8_t* out, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return Error();
}

}  // namespace ostrel::platform
