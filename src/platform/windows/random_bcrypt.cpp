// Random bytes from the system's preferred CNG generator.
#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace ostrel::platform {

Error RandomBytes(std::uint8_t* out, std::size_t len) {
  while (len > 0) {
    std::size_t step = std::min<std::size_t>(len, 0x7FFFFFFF);
    if (BCryptGenRandom(nullptr, out, static_cast<ULONG>(step), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      return Error("BCryptGenRandom failed");
    }
    out += step;
    len -= step;
  }
  return Error();
}

}  // namespace ostrel::platform
