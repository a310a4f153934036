/*
 * Asks the kernel for an interface's driver through an ethtool ioctl, and uses that name with the
 * interface's addresses to tell host adapters from the rest.
 */
#include "platform/linux/host_adapter.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/linux/unique_fd.h"

namespace ostrel::platform::procfs {
namespace {

bool LinkLocal(const InterfaceRecordAddress& a) {
  if (a.Addr.size() == 4) return a.Addr[0] == 169 && a.Addr[1] == 254;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  if (a.Addr.size() == 16) return a.Addr[0] == 0xFE && (a.Addr[1] & 0xC0) == 0x80;
  return false;
}

}  // namespace

std::string LinkDriver(const std::string& name) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || name.size() >= IFNAMSIZ) return "";
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq req{};
  // The zeroed request ends the name, which the length check keeps below IFNAMSIZ.
  std::memcpy(req.ifr_name, name.data(), name.size());
  req.ifr_data = reinterpret_cast<char*>(&info);
  if (::ioctl(fd.get(), SIOCETHTOOL, &req) != 0) return "";
  return std::string(info.driver, ::strnlen(info.driver, sizeof info.driver));
}

bool IsHostAdapter(const InterfaceRecord& interface, std::string_view driver) {
  if (interface.Loopback || driver == "veth") return false;
  // One address beyond link-local is enough; an interface without addresses is no host adapter.
  for (const auto& a : interface.Addresses)
    if (!LinkLocal(a)) return true;
  return false;
}

}  // namespace ostrel::platform::procfs
