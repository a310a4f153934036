#include "agent/counter/task_performance_counter.h"

#include "agent/data/data_channels.h"
#include "config/config.h"
#include "lang/pack/tag_count_pack.h"
#include "osinfo/perf/counter_groups.h"
#include "security/security_master.h"
#include "util/ip_util.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

constexpr int kDefaultInterval = 10;

// A pack with the fields and tags every pack of the task carries.
std::unique_ptr<TagCountPack> NewPack(const std::string& category, std::int64_t now) {
  auto& master = secure::GetSecurityMaster();
  auto pack = std::make_unique<TagCountPack>();
  pack->Pcode = master.PCODE.load();
  pack->Oid = master.OID.load();
  pack->Time = now;
  pack->PutTags("oname", master.Oname());
  pack->PutTags("ip", iputil::ToStringFrInt(master.IP.load()));
  pack->PutTags("public_ip", iputil::ToStringFrInt(master.PUBLIC_IP.load()));
  pack->PutTag("oid", static_cast<std::int64_t>(master.OID.load()));
  pack->Category = category;
  return pack;
}

}  // namespace

TaskPerformanceCounter::TaskPerformanceCounter(Sender send) : send_(std::move(send)) {
  if (!send_) send_ = data::SendHide;
}

int TaskPerformanceCounter::defaultInterval() const {
  const int configured = config::GetConfig()->PerformanceCounterInterval;
  return configured >= 1 ? configured : kDefaultInterval;
}

std::unique_ptr<Pack> TaskPerformanceCounter::process(std::int16_t /*os*/, std::int64_t /*pcode*/,
                                                      std::int32_t /*oid*/, std::int64_t now) {
  if (!config::GetConfig()->PerfCounterEnabled) return nullptr;
  Safe("taskperformancecounter", [&] { Collect(now); });
  return nullptr;
}

void TaskPerformanceCounter::Collect(std::int64_t now) {
  std::unique_ptr<TagCountPack> pack;
  const perf::TagFunc tag = [&](const std::string& name, const std::string& text) {
    pack->PutTags(name, text);
  };
  const perf::ValueFunc value = [&](const std::string& name, double v) {
    pack->Put(name, static_cast<float>(v));
  };

  // The management classes: all rows in one pack, a later row's values replacing an
  // earlier one's; a failed query sends the common tags only.
  pack = NewPack("W3SVCWebService", now);
  perf::MeasureWmiPerformanceW3SVCWebService(tag, value);
  send_(std::move(pack));
  pack = NewPack("HTTPServiceRequestQueues", now);
  perf::MeasureWmiPerformanceHTTPServiceRequestQueues(tag, value);
  send_(std::move(pack));

  // The counter groups: one pack per instance, all read from one collection.
  perf::CollectCounterGroups();
  for (const perf::CounterGroup& group : perf::CounterGroups()) {
    pack = NewPack(group.category, now);
    perf::MeasurePerformanceCounters(group, tag, value, [&] {
      send_(std::move(pack));
      pack = NewPack(group.category, now);
    });
  }
}

}  // namespace ostrel::counter
