#include "agent/counter/task_performance_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "lang/pack/tag_count_pack.h"
#include "lang/value/number_values.h"
#include "osinfo/pdh/fake_counters.h"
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

// Steady traffic of 1,000 segments a second, runs 10 s apart: every run after the
// counter's first two collections reports 1,000, because the shared query is sampled
// once per run and every group's rate spans the whole interval.
TEST(TaskPerformanceCounter, RatesSpanTheIntervalBetweenRuns) {
  wmi::SetConnectedForTest(false);
  testing::FakeCounters fake;
  std::vector<float> rates;
  TaskPerformanceCounter task([&](std::unique_ptr<Pack> p) {
    auto& pack = dynamic_cast<TagCountPack&>(*p);
    if (pack.Category == "TCPv4") rates.push_back(Float(*pack.Data, "Segments_Received/sec"));
  });
  for (int run = 0; run < 6; ++run) {
    const std::int64_t seconds = 10 * run;
    fake.Set("\\TCPv4\\Segments Received/sec", platform::CounterType::kRate, 1000 * seconds, 0,
             seconds * 10'000'000);
    const int before = fake.collects;
    task.Collect(1000 * seconds);
    EXPECT_EQ(fake.collects - before, 1) << "run " << run;
  }
  // Added in the first run (unless an earlier test added it), sampled first in the
  // second, a rate from the third on.
  ASSERT_EQ(rates.size(), 6u);
  EXPECT_EQ(rates[0], 0);
  EXPECT_EQ(std::vector<float>(rates.begin() + 2, rates.end()), (std::vector<float>{1000, 1000, 1000, 1000}));
}

// Worker processes come and go on a web server: the counters of one that ended leave the
// shared query instead of being sampled (and growing it) for ever.
TEST(TaskPerformanceCounter, CountersOfEndedWorkerProcessesAreDropped) {
  wmi::SetConnectedForTest(false);
  testing::FakeCounters fake;
  const std::string first = "\\W3SVC_W3WP(*)\\WebSocket Connections Accepted / Sec";
  auto path = [](const char* instance) {
    return std::string("\\W3SVC_W3WP(") + instance + ")\\WebSocket Connections Accepted / Sec";
  };
  for (const char* instance : {"100_DefaultAppPool", "200_Shop"})
    fake.Set(path(instance), platform::CounterType::kRate, 0);
  auto of = [&](const char* instance) {
    int n = 0;
    for (const auto& p : fake.last_collected)
      n += p.find(std::string("(") + instance + ")") != std::string::npos;
    return n;
  };
  std::vector<std::string> instances_sent;
  TaskPerformanceCounter task([&](std::unique_ptr<Pack> p) {
    auto& pack = dynamic_cast<TagCountPack&>(*p);
    if (pack.Category == "W3SVC_W3WP") instances_sent.push_back(Text(*pack.Tags, "Instance"));
  });
  fake.SetExpansion(first, {path("100_DefaultAppPool"), path("200_Shop")});
  task.Collect(1000);
  task.Collect(2000);
  EXPECT_EQ(of("100_DefaultAppPool"), 1);  // the one counter the source knows
  EXPECT_EQ(of("200_Shop"), 1);
  fake.SetExpansion(first, {path("200_Shop")});  // process 100 ended
  instances_sent.clear();
  task.Collect(3000);
  task.Collect(4000);
  EXPECT_EQ(of("100_DefaultAppPool"), 0);
  EXPECT_EQ(of("200_Shop"), 1);
  EXPECT_EQ(instances_sent, (std::vector<std::string>{"200_Shop", "200_Shop"}));
}

// InSegs and OutSegs of /proc/net/snmp.
std::pair<std::int64_t, std::int64_t> SnmpSegments() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Tcp:", 0) != 0) continue;
    if (header.empty())
      header = line;
    else
      values = line;
  }
  std::istringstream h(header), v(values);
  std::int64_t in_segs = -1, out_segs = -1;
  for (std::string name, value; h >> name && v >> value;) {
    if (name == "InSegs") in_segs = std::stoll(value);
    if (name == "OutSegs") out_segs = std::stoll(value);
  }
  return {in_segs, out_segs};
}

// Steady loopback traffic (a small write every millisecond, read at once): the task's
// segment rates agree with the /proc/net/snmp deltas over the same second within 10 %.
TEST(TaskPerformanceCounter, SegmentRatesAgreeWithProcNetSnmpDeltas) {
  wmi::SetConnectedForTest(false);
  auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
  auto client = platform::DialTcp("127.0.0.1", listener->Port(), std::chrono::seconds(2));
  ASSERT_TRUE(client);
  auto server = listener->Accept();
  ASSERT_TRUE(server);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::uint8_t buf[4096];
    while (!stop) {
      auto n = (*server)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
  });
  std::thread writer([&] {
    const std::uint8_t msg[64] = {};
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      if (!(*client)->Write(msg, sizeof msg)) break;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  std::map<std::string, float> rates;
  TaskPerformanceCounter task([&](std::unique_ptr<Pack> p) {
    auto& pack = dynamic_cast<TagCountPack&>(*p);
    if (pack.Category != "TCPv4") return;
    rates["in"] = Float(*pack.Data, "Segments_Received/sec");
    rates["out"] = Float(*pack.Data, "Segments_Sent/sec");
  });
  task.Collect(1000);  // adds the counters
  task.Collect(2000);  // their first sample
  for (int run = 0; run < 2; ++run) {
    const auto before = SnmpSegments();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    task.Collect(3000 + run);
    const auto after = SnmpSegments();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double snmp_in = static_cast<double>(after.first - before.first) / seconds;
    const double snmp_out = static_cast<double>(after.second - before.second) / seconds;
    std::cout << "TCPv4 Segments Received/sec " << rates["in"] << " vs /proc/net/snmp " << snmp_in
              << "; Segments Sent/sec " << rates["out"] << " vs " << snmp_out << std::endl;
    EXPECT_GT(snmp_in, 500);  // the traffic ran
    EXPECT_NEAR(rates["in"], snmp_in, 0.1 * snmp_in);
    EXPECT_NEAR(rates["out"], snmp_out, 0.1 * snmp_out);
  }
  stop = true;
  writer.join();
  (*client)->Close();  // the reader sees the end of the stream
  reader.join();
  (*server)->Close();
}

TEST(TaskPerformanceCounter, IntervalIsTheOverrideOrTheConfiguredOrTen) {
  TaskPerformanceCounter task([](std::unique_ptr<Pack>) {});
  EXPECT_EQ(task.interval(), 10);  // perfcounter.interval's default
  task.overrideInterval(30);
  EXPECT_EQ(task.interval(), 30);
}

}  // namespace
}  // namespace ostrel::counter
