// The IP helper's adapter list (GetAdaptersAddresses) in a buffer grown until it fits:
// adapters can come between the sizing call and the reading one.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

namespace ostrel::platform {

// The call's status; on NO_ERROR `buf` holds the list (its first IP_ADAPTER_ADDRESSES).
inline ULONG ReadAdaptersAddresses(ULONG flags, std::vector<unsigned char>& buf) {
  ULONG size = 16 * 1024;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                &size);
  }
  return rc;
}

}  // namespace ostrel::platform
