// Netlink messages built by hand: the damaged and older-kernel replies the parser tests feed in.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <string>

namespace ostrel::testing {

inline std::string NetlinkMessage(std::uint16_t type, const std::string& payload) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
  h.nlmsg_type = type;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out += payload;
  out.resize(NLMSG_ALIGN(out.size()), '\0');
  return out;
}

}  // namespace ostrel::testing
