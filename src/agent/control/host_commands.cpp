// Facts about the agent process and its host (requests 7, 12 and 13).
#include "agent/control/control_commands.h"
#include "lang/value/number_values.h"
#include "platform/environment.h"
#include "platform/heap.h"
#include "util/self_info.h"

namespace ostrel::control {
namespace {

// A reading the platform cannot give is sent as 0, so the reply keeps its fields; Resident does
// the same.
std::int64_t HeapInUse() {
  auto bytes = platform::HeapBytesInUse();
  return bytes ? static_cast<std::int64_t>(*bytes) : 0;
}

std::int64_t Resident() {
  auto bytes = GetSelfMemoryUsage();
  return bytes ? static_cast<std::int64_t>(*bytes) : 0;
}

}  // namespace

void AddThreadList(ParamPack& p) {
  auto threads = std::make_shared<MapValue>();
  for (const char* name : {"id", "name", "cpu", "stat"}) threads->NewList(name);
  p.PutMap("thread_list", threads);
}

void AddEnvironment(ParamPack& p) {
  auto env = std::make_shared<MapValue>();
  for (const std::string& entry : platform::EnvironmentEntries()) {
    // The split is at the first '=', so a value may contain more of them: "A=b=c" gives "A" with
    // "b=c".
    auto eq = entry.find('=');
    if (eq == std::string::npos) {
      env->PutString(entry, "");
    } else {
      env->PutString(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  p.PutMap("env", env);
}

// Measures before and after releasing free heap, so the order of these steps is the point of the
// reply. The "-u" values are heap bytes in use and the "-t" values the memory of the whole
// process.
void ReleaseMemory(ParamPack& p) {
  auto gc = std::make_shared<MapValue>();
  gc->Put("before-u", std::make_shared<LongValue>(HeapInUse()));
  gc->Put("before-t", std::make_shared<LongValue>(Resident()));
  platform::ReleaseFreeHeap();
  gc->Put("after-u", std::make_shared<LongValue>(HeapInUse()));
  gc->Put("after-t", std::make_shared<LongValue>(Resident()));
  p.PutMap("gc", gc);
}

}  // namespace ostrel::control
