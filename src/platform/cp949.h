// Decoding of the Korean code page 949 (EUC-KR) into UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::platform {

// Bytes that are not valid code page 949 become U+FFFD, one per undecodable byte.
std::string DecodeCp949(std::string_view bytes);

}  // namespace ostrel::platform
