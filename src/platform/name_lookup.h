// Name lookups that end by their deadline. One lookup is the system's resolver asked once
// (c-ares on Linux, GetAddrInfoExW on Windows); at the deadline it is cancelled, and
// nothing of it goes on working in the background.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct LookupOptions {
  // "address:port" name servers separated by commas, in place of the system's
  // (/etc/resolv.conf); the hosts file is read as always. Empty: the system's. Only the
  // c-ares lookup honours it.
  std::string servers;
};

// The addresses of host (IPv4 and IPv6, as texts such as "10.0.0.5" or "::1"), in the
// order in which they are best tried. An address literal gives itself at once. A lookup
// still running at the deadline fails with "name lookup took longer than the time-out".
Result<std::vector<std::string>> LookupHost(const std::string& host, std::chrono::steady_clock::time_point deadline,
                                            const LookupOptions& options = {});

}  // namespace ostrel::platform
