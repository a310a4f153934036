#include "agent/counter/task_performance_counter.h"

#include <gtest/gtest.h>

#include <map>

#include "lang/pack/tag_count_pack.h"
#include "lang/value/number_values.h"
#include "osinfo/perf/counter_groups.h"
#include "osinfo/wmi/wmi.h"
#include "platform/tcp.h"
#include "security/security_master.h"

namespace ostrel::counter {
namespace {

std::string Text(const MapValue& m, const char* key) {
  auto v = m.Get(key);
  return v ? v->ToString() : "<absent>";
}
float Float(const MapValue& m, const char* key) {
  auto v = std::dynamic_pointer_cast<FloatValue>(m.Get(key));
  return v ? v->Val : -1.0f;
}

TEST(PerformanceCounterNames, MetricNameTrimsAndJoinsWithUnderscores) {
  EXPECT_EQ(perf::MetricName("Requests / Sec"), "Requests_/_Sec");
  EXPECT_EQ(perf::MetricName("% 500 HTTP Response Sent"), "%_500_HTTP_Response_Sent");
  EXPECT_EQ(perf::MetricName("  Service Uptime "), "Service_Uptime");
}

TEST(PerformanceCounterNames, GroupsInTheirOrderWithTheirCounterCounts) {
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& g : perf::CounterGroups()) got.emplace_back(g.category, g.counters.size());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{{"W3SVC_W3WP", 50},
                                                                   {"WAS_W3WP", 8},
                                                                   {"WEB_SERVICE_CACHE", 40},
                                                                   {"WEB_SERVICE", 86},
                                                                   {"CLR_EXCEPTIONS", 5},
                                                                   {"TCPv4", 9},
                                                                   {"ACTIVE_SERVER_PAGES", 37}}));
}

// On this host only TCPv4 has a source: the management classes fail (common tags only),
// the wildcard groups cannot be expanded (nothing), and the single-instance web-server
// groups cannot add their counters (all 0).
TEST(TaskPerformanceCounter, HostWithoutAWebServerSendsWhatThePartsGive) {
  wmi::SetConnectedForTest(true);
  // One loopback connection, so that the connection counters are above 0 in any network namespace.
  auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
  auto conn = platform::DialTcp("127.0.0.1", listener->Port(), std::chrono::seconds(2));
  ASSERT_TRUE(conn);
  std::vector<std::unique_ptr<Pack>> sent;
  TaskPerformanceCounter task([&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); });
  task.Collect(5000);
  task.Collect(6000);  // a second run gives the rates two samples
  std::vector<std::string> categories;
  for (std::size_t i = 0; i < sent.size() / 2; ++i)
    categories.push_back(dynamic_cast<TagCountPack&>(*sent[i]).Category);
  EXPECT_EQ(categories, (std::vector<std::string>{"W3SVCWebService", "HTTPServiceRequestQueues",
                                                  "WEB_SERVICE_CACHE", "TCPv4", "ACTIVE_SERVER_PAGES"}));
  ASSERT_EQ(sent.size(), 10u);
  std::map<std::string, const TagCountPack*> last;
  for (std::size_t i = 5; i < sent.size(); ++i) {
    auto* p = dynamic_cast<const TagCountPack*>(sent[i].get());
    last[p->Category] = p;
    EXPECT_EQ(p->Time, 6000);
    for (const char* tag : {"oname", "ip", "public_ip", "oid"})
      EXPECT_TRUE(p->Tags->Get(tag)) << p->Category << " " << tag;
  }
  EXPECT_EQ(last["W3SVCWebService"]->Size(), 0);
  EXPECT_FALSE(last["W3SVCWebService"]->Tags->Get("Instance"));
  EXPECT_EQ(last["WEB_SERVICE_CACHE"]->Size(), 40);
  EXPECT_EQ(Text(*last["WEB_SERVICE_CACHE"]->Tags, "Instance"), "SingleInstance");
  EXPECT_EQ(Float(*last["ACTIVE_SERVER_PAGES"]->Data, "Requests_Total"), 0.0f);
  const TagCountPack& tcp = *last["TCPv4"];
  EXPECT_EQ(tcp.Size(), 9);
  EXPECT_EQ(Text(*tcp.Tags, "Instance"), "SingleInstance");
  EXPECT_GT(Float(*tcp.Data, "Connections_Active"), 0.0f);  // opens since boot: this host has made some
}

TEST(TaskPerformanceCounter, IntervalIsTheOverrideOrTheConfiguredOrTen) {
  TaskPerformanceCounter task([](std::unique_ptr<Pack>) {});
  EXPECT_EQ(task.interval(), 10);  // perfcounter.interval's default
  task.overrideInterval(30);
  EXPECT_EQ(task.interval(), 30);
}

}  // namespace
}  // namespace ostrel::counter
