/*
 * Converts IPv4 addresses between integer, byte and dotted forms, answering malformed input with
 * zeros instead of an error. Callers therefore cannot tell bad text from a real 0.0.0.0.
 */
#include "util/ip_util.h"

#include <charconv>

namespace ostrel::iputil {
namespace {

std::uint8_t PartByte(std::string_view part) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped first. "300" gives 300
  // & 0xFF = 44, "-1" gives 255, and a value beyond 64 bits gives 0.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  std::int64_t value = 0;
  auto r = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size()) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF);
}

}  // namespace

std::string ToStringFrInt(std::int32_t ip) {
  auto u = static_cast<std::uint32_t>(ip);
  return std::to_string(u >> 24) + "." + std::to_string((u >> 16) & 0xFF) + "." +
         std::to_string((u >> 8) & 0xFF) + "." + std::to_string(u & 0xFF);
}

std::string ToString(std::span<const std::uint8_t> ip) {
  if (ip.size() < 4) return "0.0.0.0";
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::vector<std::uint8_t> ToBytes(std::string_view ip) {
  std::vector<std::uint8_t> out(4, 0);
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t dot = ip.find('.', pos);
    // Testing before the store keeps a fifth part from being written past parts[3]. "1.2.3." still
    // has four parts, the last one empty and read as 0.
    if (count == 4) return std::vector<std::uint8_t>(4, 0);  // more than four parts
    parts[count++] = ip.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (count != 4) return out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = PartByte(parts[i]);
  return out;
}

}  // namespace ostrel::iputil
