/*
 * Maps a type code to a new metric pack of the matching class, which the caller owns and then
 * fills through Read. An unlisted code gives null, so callers must test the result before using
 * it.
 */
#include "lang/pack/metric_pack_factory.h"

#include "lang/pack/sm_base_pack.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/sm_down_check_pack.h"
#include "lang/pack/sm_log_event_pack.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "lang/pack/sm_ping_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "lang/pack/sm_tcp_perf_pack.h"

namespace ostrel {

std::unique_ptr<Pack> CreateMetricPack(std::int16_t code) {
  switch (code) {
    case packtype::kDiskPerf:
      return std::make_unique<SMDiskPerfPack>();
    case packtype::kNetPerf:
      return std::make_unique<SMNetPerfPack>();
    case packtype::kProcPerf:
      return std::make_unique<SMProcPerfPack>();
    case packtype::kLogEvent:
      return std::make_unique<SMLogEventPack>();
    case packtype::kDownCheck: {
      // ver belongs to the concrete class and not to Pack, so it is set before the pointer is
      // converted to the base type.
      auto pack = std::make_unique<SMDownCheckPack>();
      pack->ver = 1;
      return pack;
    }
    case packtype::kBase:
      return std::make_unique<SMBasePack>();
    case packtype::kPing:
      return std::make_unique<SMPingPack>();
    default:
      return nullptr;
  }
}

std::unique_ptr<Pack> CreateAnyMetricPack(std::int16_t code) {
  // Tested first because CreateMetricPack answers null for this code.
  if (code == packtype::kTcpPerf) return std::make_unique<SMTCPPerfPack>();
  return CreateMetricPack(code);
}

}  // namespace ostrel
