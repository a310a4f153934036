// The access key: "-"-separated hexa32 pieces whose 8-byte big-endian forms,
// read as one stream, hold the project code (a Decimal) and the project's
// security key (a Blob).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/bytes.h"
#include "util/result.h"

namespace ostrel::license {

struct AccessKey {
  std::int64_t Pcode = 0;  // project code; 0 when the key is empty or malformed
  Bytes SecureKey;         // project security key; possibly empty
};

// Never fails: a key that is empty, too short or malformed gives the project
// code 0 and/or an empty security key. Bytes after the Blob are ignored.
AccessKey Parse(std::string_view key);

// The access key text of a project code and security key; Parse gives both
// back.
std::string Make(std::int64_t pcode, const Bytes& secureKey);

// A random security key of `bits` (128, 192 or 256) bits.
Result<Bytes> NewSecureKey(int bits);

}  // namespace ostrel::license
