// Random bytes from OpenSSL's generator.
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/random.h"

namespace ostrel::platform {

Error RandomBytes(std::uint8_t* out, std::size_t len) {
  while (len > 0) {
    // RAND_bytes takes an int length, so a larger request goes in steps: 3 GiB as 2147483647
    // bytes, then 1073741825.
    std::size_t step = std::min<std::size_t>(len, INT_MAX);
    if (RAND_bytes(out, static_cast<int>(step)) != 1) return Error("RAND_bytes failed");
    out += step;
    len -= step;
  }
  return Error();
}

}  // namespace ostrel::platform
