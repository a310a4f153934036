// The fleet load generator against a collector in this process: 200 simulated agents
// complete their handshakes, each with its own agent id, and every one's figures reach the
// metrics; the recorded packs (tests/data/loadgen, made by ostrel-loadgen record) survive
// their file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "collector/collector_fixture.h"
#include "collector/metrics.h"
#include "lang/pack/pack_io.h"
#include "loadgen/fleet.h"
#include "loadgen/recorded_packs.h"
#include "util/temp_dir.h"

namespace ostrel::collector::testing {
namespace {

const std::string kRecorded = std::string(OSTREL_TEST_DATA) + "/loadgen/linux-host.packs";

TEST(Loadgen, RecordedPacksSurviveTheirFile) {
  auto packs = loadgen::LoadPacks(kRecorded);
  ASSERT_TRUE(packs.Ok()) << packs.Err().Message();
  std::set<std::string> kinds;
  for (const auto& p : *packs) kinds.insert(p.kind);
  EXPECT_TRUE(kinds.contains("SMBasePack"));
  EXPECT_TRUE(kinds.contains("SMProcPerfPack"));
  EXPECT_TRUE(kinds.contains("TextPack"));
  ostrel::testing::TempDir dir;
  ASSERT_FALSE(loadgen::SavePacks(dir.File("copy.packs"), *packs));
  auto loaded = loadgen::LoadPacks(dir.File("copy.packs"));
  ASSERT_TRUE(loaded.Ok()) << loaded.Err().Message();
  ASSERT_EQ(loaded->size(), packs->size());
  for (std::size_t i = 0; i < packs->size(); ++i) {
    EXPECT_EQ((*loaded)[i].kind, (*packs)[i].kind);
    EXPECT_EQ((*loaded)[i].interval_s, (*packs)[i].interval_s);
    EXPECT_EQ((*loaded)[i].code, (*packs)[i].code);
    EXPECT_EQ((*loaded)[i].bytes, (*packs)[i].bytes);
  }
  std::ofstream(dir.File("other")) << "not packs\n";
  EXPECT_FALSE(loadgen::LoadPacks(dir.File("other")).Ok());
}

// 200 agents in a normal build. A sanitizer build handles packs several times slower, and a
// collector with 200 agents' packs and another test beside it on two cores falls behind for
// good (agents time out writing, dial again, and queue behind the others): 50 there still run
// every session concurrently.
#ifdef __SANITIZE_ADDRESS__
constexpr int kAgents = 50;
#else
constexpr int kAgents = 200;
#endif

TEST(Loadgen, EveryAgentOfAFleetReachesTheMetrics) {
  auto metrics = std::make_shared<Metrics>(MetricsOptions{});
  RunningCollector collector(128, [metrics](ServerOptions& o) {
    o.on_event = [metrics](const json& e) { metrics->Observe(e); };
  });
  loadgen::FleetOptions options;
  options.port = collector.port();
  options.license = collector.license();
  options.agents = kAgents;
  // A ramp of 2 s: a sanitizer build answers handshakes several times slower.
  options.connects_per_second = 100;
  auto packs = loadgen::LoadPacks(kRecorded);
  ASSERT_TRUE(packs.Ok()) << packs.Err().Message();
  loadgen::Fleet fleet(options, std::move(*packs));
  fleet.Start();

  // Every agent's base pack arrives within its first intervals (an agent whose dial or
  // handshake failed on the way up dials again).
  std::set<std::string> with_memory;
  std::map<std::string, double> sessions;  // by agent id, for the report of those missing
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    with_memory.clear();
    for (const auto& s : metrics->Samples()) {
      if (s.name == "ostrel_memory_total_bytes") with_memory.insert(s.labels[1].second);  // the oid
      if (s.name == "ostrel_agent_sessions_total") sessions[s.labels[1].second] = s.value;
    }
    if (with_memory.size() == kAgents) break;
    std::this_thread::sleep_for(200ms);
  }
  std::string missing;
  for (int i = 0; i < kAgents; ++i) {
    std::string oid = std::to_string(options.first_oid + i);
    if (!with_memory.contains(oid))
      missing += " " + oid + " (" + std::to_string(static_cast<int>(sessions[oid])) + " sessions)";
  }
  EXPECT_EQ(with_memory.size(), static_cast<std::size_t>(kAgents))
      << "no base pack from:" << missing << "; " << fleet.Counts().failures.load() << " failed dials or sessions";
  EXPECT_EQ(fleet.Counts().connected.load(), kAgents) << fleet.Counts().failures.load() << " failed dials";
  // The collector answered their time synchronisation.
  EXPECT_GE(fleet.Counts().frames_in.load(), kAgents);
  fleet.Stop();
}

}  // namespace
}  // namespace ostrel::collector::testing
