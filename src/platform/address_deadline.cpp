/*
 * Divides the time left evenly over the remaining addresses, lifting a small share to the minimum
 * but never past `deadline`.
 */
#include <algorithm>

#include "platform/address_deadline.h"

namespace ostrel::platform {

std::chrono::steady_clock::time_point AddressDeadline(std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      std::size_t remaining) {
  const auto left = deadline - now;
  if (left <= std::chrono::steady_clock::duration::zero() || remaining <= 1) return deadline;
  const auto share = left / static_cast<long>(remaining);
  if (share >= kMinAddressShare) return now + share;
  // With 3 s left for 3 addresses, the 1 s share becomes 2 s; with 1 s left, it stays 1 s.
  return now + std::min<std::chrono::steady_clock::duration>(left, kMinAddressShare);
}

}  // namespace ostrel::platform
