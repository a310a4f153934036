// How the addresses of one name share a dial's time.
#pragma once

#include <chrono>
#include <cstddef>

namespace ostrel::platform {

// A connection attempt to one of several addresses gets an equal share of the time left,
// but at least this much while that is left, so a slow but live address is not cut short.
inline constexpr std::chrono::milliseconds kMinAddressShare{2000};

// The deadline of the attempt on the next address when `remaining` addresses (that one
// included) share the time up to `deadline`: a refused or silent first address (::1 of a
// server listening on IPv4 only) still leaves time for the next.
std::chrono::steady_clock::time_point AddressDeadline(std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      std::size_t remaining);

}  // namespace ostrel::platform
