#include "agent/supervise/heartbeat.h"

#include <atomic>

#include "io/data_input.h"
#include "io/data_output.h"
#include "lang/value/map_value.h"
#include "util/fault.h"

namespace ostrel::supervise {
namespace {
std::atomic<HealthFunction> g_health{nullptr};
}

Bytes HeartbeatMessage(bool healthy) {
  MapValue body;
  body.PutString("Health", healthy ? "OK" : "PROBLEM");
  DataOutputX bodyOut;
  body.Write(bodyOut);
  DataOutputX out;
  out.WriteShort(kHeartbeatMagic);
  out.WriteIntBytes(bodyOut.Buffer());
  return std::move(out).ToByteArray();
}

std::string HeartbeatHealth(std::span<const std::uint8_t> body) {
  DataInputX in(body.data(), body.size());
  MapValue map;
  try {
    map.Read(in);
  } catch (const Fault&) {
    return std::string();  // an unknown value type or too deep: no health text
  }
  // The reader fills missing bytes with zeros: a body whose entries claim more bytes than
  // it holds (a 30-byte heartbeat announcing a text of megabytes) carries no health.
  if (in.Offset() > static_cast<std::int64_t>(body.size())) return std::string();
  return map.GetString("Health");
}

Result<std::string> DecodeHeartbeat(std::span<const std::uint8_t> message) {
  DataInputX in(message.data(), message.size());
  if (message.size() < 2 || in.ReadShort() != kHeartbeatMagic) {
    return Error("KeepAlive protocol error: magic number is not " + std::to_string(kHeartbeatMagic));
  }
  if (in.Available() < 4) return Error("KeepAlive protocol error: EOF");
  std::int32_t n = in.ReadInt();
  if (n < 0 || n > kMaxHeartbeatBody) {
    return Error("KeepAlive protocol error: body length " + std::to_string(n) + " outside 0.." +
                 std::to_string(kMaxHeartbeatBody));
  }
  if (in.Available() < static_cast<std::size_t>(n)) return Error("KeepAlive protocol error: EOF");
  return HeartbeatHealth(message.subspan(6, static_cast<std::size_t>(n)));
}

void SetHealthFunction(HealthFunction health) { g_health.store(health); }

bool CurrentHealth() {
  HealthFunction f = g_health.load();
  return f ? f() : true;
}

}  // namespace ostrel::supervise
