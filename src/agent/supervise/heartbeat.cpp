#include "agent/supervise/heartbeat.h"

#include <atomic>

#include "io/data_output.h"
#include "lang/value/map_value.h"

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

void SetHealthFunction(HealthFunction health) { g_health.store(health); }

bool CurrentHealth() {
  HealthFunction f = g_health.load();
  return f ? f() : true;
}

}  // namespace ostrel::supervise
