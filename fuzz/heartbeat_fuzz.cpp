// Arbitrary bytes as a heartbeat message on the supervisor's pipe, and as a bare
// heartbeat body: the magic and length checks, then the map body decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/supervise/heartbeat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::supervise;
  std::span<const std::uint8_t> in(data, size);
  auto health = DecodeHeartbeat(in);
  if (health && health->size() > static_cast<std::size_t>(kMaxHeartbeatBody)) __builtin_trap();
  (void)HeartbeatHealth(in);
  return 0;
}
