// Prometheus metrics and the summary from the collector's events: families with HELP and
// TYPE, the process label bound, the grace of a departed agent; and, against a live agent,
// promtool's check and the memory total of the JSON lines.
#include "collector/metrics.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "collector/collector_fixture.h"
#include "collector/metrics_http.h"
#include "util/temp_dir.h"

namespace ostrel::collector::testing {
namespace {

// Only this event carries the oid and the name. Packs carry the connection number alone, so a test
// observes the handshake first and Metrics can then file a pack's figures under the right agent.
json Handshake(int conn, std::int32_t oid, const std::string& name) {
  return {{"event", "handshake"}, {"conn", conn}, {"oid", oid}, {"oname", name}};
}
// The type decides how Metrics reads the fields. The agent is found through `conn`, so it has to
// match an earlier handshake.
json Pack(int conn, const std::string& type, json fields) {
  return {{"event", "pack"}, {"conn", conn}, {"pack", {{"type", type}, {"fields", std::move(fields)}}}};
}
// CPU shares are percentages that add up to 100, and both cores repeat the total's figures. Memory
// is derived from `total`: 8 GiB gives 2 GiB used and 4 GiB free.
json Base(double total) {
  json cpu = {{"User", 12.5}, {"System", 2.5}, {"Idle", 85.0}};
  return {{"Cpu", cpu},
          {"CpuCore", json::array({cpu, cpu})},
          {"Memory", {{"Total", total}, {"Used", total / 4}, {"Free", total / 2}, {"SwapTotal", 0}}}};
}
// The CPU share is i % 97, so with n = 1000 each share from 30 to 96 occurs ten times and each
// from 0 to 29 eleven times. That spread gives the bounded export a known set of busiest processes
// to pick.
json Procs(int n) {
  json procs = json::array();
  for (int i = 0; i < n; ++i) {
    procs.push_back({{"Pid", 1000 + i},
                     {"Cpu", static_cast<double>(i % 97)},
                     {"MemoryBytes", 4096 * i},
                     {"Cmd1", {{"hash", i}, {"text", "proc" + std::to_string(i)}}},
                     {"User", {{"hash", 7}, {"text", "root"}}}});
  }
  return {{"Proc", procs}};
}

// The names are plain strings here, whereas Cmd1 and User in Procs() are objects with a hash and a
// text.
json Disks() {
  return {{"Disk", json::array({{{"DeviceID", "sda1"}, {"MountPoint", "/"}, {"UsedPercent", 40.0}}})}};
}
json Nets() { return {{"Net", json::array({{{"Desc", "eth0"}, {"TrafficIn", 800.0}, {"TrafficOut", 80.0}}})}}; }

// The lines of the exposition whose metric name is `name`.
std::vector<std::string> Samples(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The name must be followed by a brace or a space, so a longer name that merely starts the same
  // way is left out. HELP and TYPE lines start with '#' and do not match either.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + "{") || line.starts_with(name + " ")) out.push_back(line);
  return out;
}

TEST(CollectorMetrics, FamiliesCarryHelpAndTypeAndProcessesStayBounded) {
  std::int64_t now = 1'000'000;
  // The clock is a lambda over the local `now`, in milliseconds, so a test moves time by assigning
  // to it instead of sleeping.
  Metrics m({.top_processes = 20}, [&now] { return now; });
  // The quote in the name tests label escaping: in the exposition it must appear as web\"1.
  m.Observe(Handshake(1, 77, "web\"1"));
  // 8.0 makes the product a double, 8589934592; the same product in int would overflow.
  m.Observe(Pack(1, "SMBasePack", Base(8.0 * (1 << 30))));
  m.Observe(Pack(1, "SMProcPerfPack", Procs(1000)));
  m.Observe(Pack(1, "TagCountPack", {{"Category", "sm_netstat"}, {"Data", {{"netstat_Established", 9}}}}));
  // Two events with the same source and severity must end up in one series with the value 2, not
  // in two series.
  m.Observe(Pack(1, "SMLogEventPack",
                 {{"Events", json::array({{{"EventSource", 1}, {"Severity", 2}},
                                          {{"EventSource", 1}, {"Severity", 2}}})}}));
  std::string text = m.Exposition();

  // Every sample's family has its HELP and TYPE before it.
  std::set<std::string> described;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "# TYPE " is seven characters long and the family name runs from there to the next space.
    // The set is filled while the text is read in order, so a sample that comes ahead of its TYPE
    // line fails below.
    if (line.starts_with("# TYPE ")) described.insert(line.substr(7, line.find(' ', 7) - 7));
    if (line.empty() || line[0] == '#') continue;
    // A sample's name ends at the brace of its labels or, when it has none, at the space before
    // the value.
    std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_TRUE(described.count(name)) << line;
  }
  EXPECT_EQ(Samples(text, "ostrel_memory_total_bytes"),
            std::vector<std::string>{"ostrel_memory_total_bytes{agent=\"web\\\"1\",oid=\"77\"} 8589934592"});
  // One series for each of User, System and Idle; with two cores the next check expects 2 x 3 = 6.
  EXPECT_EQ(Samples(text, "ostrel_cpu_ratio").size(), 3u);
  EXPECT_EQ(Samples(text, "ostrel_cpu_core_ratio").size(), 6u);
  // The count covers all 1,000 processes even though just 20 of them get series of their own.
  EXPECT_EQ(Samples(text, "ostrel_processes"),
            std::vector<std::string>{"ostrel_processes{agent=\"web\\\"1\",oid=\"77\"} 1000"});
  auto top = Samples(text, "ostrel_process_cpu_ratio");
  ASSERT_EQ(top.size(), 20u);
  // The busiest: CPU shares 96 % (ten processes) and 95 % (ten more) of the 1,000.
  for (const auto& line : top) EXPECT_GE(std::stod(line.substr(line.rfind(' ') + 1)), 0.95) << line;
  // The one netstat field sent, netstat_Established, becomes one series.
  EXPECT_EQ(Samples(text, "ostrel_tcp_connections").size(), 1u);
  // EventSource 1 appears as the trigger "file".
  EXPECT_EQ(Samples(text, "ostrel_log_events_total"),
            std::vector<std::string>{
                "ostrel_log_events_total{agent=\"web\\\"1\",oid=\"77\",trigger=\"file\",severity=\"2\"} 2"});

  // Disk and network figures are needed for a complete summary row, so they are added before the
  // summary is taken.
  m.Observe(Pack(1, "SMDiskPerfPack", Disks()));
  m.Observe(Pack(1, "SMNetPerfPack", Nets()));
  auto summary = m.Summaries();
  ASSERT_EQ(summary.size(), 1u);
  // User 12.5 plus System 2.5; the idle share is left out.
  EXPECT_DOUBLE_EQ(summary[0].cpu_percent, 15.0);
  EXPECT_EQ(summary[0].processes, 1000);
  EXPECT_EQ(summary[0].established, 9);
  // The summary keeps the three busiest processes, whatever the limit of 20 set for the
  // exposition.
  EXPECT_EQ(summary[0].busiest.size(), 3u);
  // Base() reports a quarter of the 8 GiB as used, hence 2.0GiB.
  EXPECT_NE(Metrics::SummaryText(summary).find("2.0GiB/8.0GiB"), std::string::npos)
      << Metrics::SummaryText(summary);
}

// Walks one agent from its first pack to a complete row while the clock stands still, then shows
// the other way out of the hold, which is time. AllReady and SummaryText work on the same snapshot
// from Summaries(), so a new snapshot is taken after each change.
TEST(CollectorMetrics, SummaryHoldsARowUntilItsFiguresAndNamesAreThere) {
  std::int64_t now = 1'000'000;
  Metrics m({}, [&now] { return now; });
  m.Observe(Handshake(1, 77, "web-1"));
  m.Observe(Pack(1, "SMBasePack", Base(8.0 * (1 << 30))));
  auto agents = m.Summaries();
  EXPECT_FALSE(Metrics::AllReady(agents));
  std::string text = Metrics::SummaryText(agents);
  // The row itself is held back, and the agent is just counted in the note checked next.
  EXPECT_EQ(text.find("web-1"), std::string::npos) << text;
  EXPECT_NE(text.find("(1 agent still sending their first figures)"), std::string::npos) << text;

  // Every figure, but the process names only as hashes: still held.
  m.Observe(Pack(1, "SMDiskPerfPack", Disks()));
  m.Observe(Pack(1, "SMNetPerfPack", Nets()));
  json unnamed = Procs(5);
  // Takes away the text and keeps the hash, as for a process whose name has not arrived yet.
  for (auto& p : unnamed["Proc"]) p["Cmd1"].erase("text");
  m.Observe(Pack(1, "SMProcPerfPack", unnamed));
  EXPECT_FALSE(Metrics::AllReady(m.Summaries()));

  // The same five processes again, now with their texts, complete the row with no time having
  // passed.
  m.Observe(Pack(1, "SMProcPerfPack", Procs(5)));
  agents = m.Summaries();
  EXPECT_TRUE(Metrics::AllReady(agents));
  text = Metrics::SummaryText(agents);
  EXPECT_NE(text.find("web-1"), std::string::npos) << text;
  // Of the five, proc4 has the highest share, 4 %, so it must be among the busiest.
  EXPECT_NE(text.find("proc4"), std::string::npos) << text;
  EXPECT_EQ(text.find('#'), std::string::npos) << text;

  // An agent that never sends some figures is shown after the hold, with what it has.
  m.Observe(Handshake(2, 78, "basic-1"));
  m.Observe(Pack(2, "SMBasePack", Base(4.0 * (1 << 30))));
  // One incomplete agent is enough to make the whole set not ready, although web-1 is complete.
  EXPECT_FALSE(Metrics::AllReady(m.Summaries()));
  // 60 s after the handshake the hold is over, although basic-1 has sent nothing but its base
  // pack.
  now += 60'000;
  agents = m.Summaries();
  EXPECT_TRUE(Metrics::AllReady(agents));
  EXPECT_NE(Metrics::SummaryText(agents).find("basic-1"), std::string::npos);
}

TEST(CollectorMetrics, DepartedAgentStaysDownForTheGraceThenGoes) {
  std::int64_t now = 1'000'000;
  Metrics m({.grace = std::chrono::minutes(5)}, [&now] { return now; });
  m.Observe(Handshake(1, 5, "a"));
  // The event has just the connection number; the agent is known from the handshake on connection
  // 1.
  m.Observe({{"event", "disconnected"}, {"conn", 1}});
  EXPECT_EQ(Samples(m.Exposition(), "ostrel_agent_up"),
            std::vector<std::string>{"ostrel_agent_up{agent=\"a\",oid=\"5\"} 0"});
  // Exactly the grace of 300,000 ms after the departure: the limit itself still counts as within
  // it.
  now += 5 * 60 * 1000;
  EXPECT_EQ(Samples(m.Exposition(), "ostrel_agent_up").size(), 1u);
  // Back within the grace: the same series, up again, two sessions counted.
  m.Observe(Handshake(2, 5, "a"));
  // Twice the grace has gone by, yet the series stays, because the new session ended the countdown
  // that the first departure had started.
  now += 10 * 60 * 1000;
  EXPECT_EQ(Samples(m.Exposition(), "ostrel_agent_up"),
            std::vector<std::string>{"ostrel_agent_up{agent=\"a\",oid=\"5\"} 1"});
  // The counter belongs to the agent and not to the connection, so the second handshake raises it
  // to 2.
  EXPECT_EQ(Samples(m.Exposition(), "ostrel_agent_sessions_total"),
            std::vector<std::string>{"ostrel_agent_sessions_total{agent=\"a\",oid=\"5\"} 2"});
  m.Observe({{"event", "disconnected"}, {"conn", 2}});
  // One millisecond past the grace, the counterpart of the inclusive limit above.
  now += 5 * 60 * 1000 + 1;
  // With its last agent gone the exposition is wholly empty, without HELP or TYPE lines for
  // families that have no samples.
  EXPECT_EQ(m.Exposition(), "");
  EXPECT_TRUE(m.Summaries().empty());
}

TEST(CollectorMetrics, ListenAddress) {
  // A bare port takes the default host from the second argument; an address with a host, as below,
  // overrides it.
  EXPECT_EQ(ParseListenAddress("9464", "127.0.0.1").Value(), std::make_pair(std::string("127.0.0.1"), 9464));
  EXPECT_EQ(ParseListenAddress("0.0.0.0:9464", "127.0.0.1").Value(),
            std::make_pair(std::string("0.0.0.0"), 9464));
  // The brackets set off an IPv6 host from the port and are not part of the parsed host.
  EXPECT_EQ(ParseListenAddress("[::1]:80", "127.0.0.1").Value(), std::make_pair(std::string("::1"), 80));
  // In order: nothing at all, no number, a host without a port, a port above 65535, and a negative
  // port.
  for (const char* bad : {"", "x", "host:", "1:70000", "-1"})
    EXPECT_FALSE(ParseListenAddress(bad, "h").Ok()) << bad;
}

// The agent executable in the foreground; killed when the test ends.
class Agent {
 public:
  Agent(const std::string& home) {
    // The child sets up its environment and becomes the agent; the parent just keeps the process
    // id for the destructor.
    pid_ = fork();
    if (pid_ == 0) {
      setenv("OSTREL_HOME", home.c_str(), 1);
      setenv("OSTREL_LOG_DIR", home.c_str(), 1);
      setenv("OSTREL_PIPE", (home + "/heartbeat.sock").c_str(), 1);
      std::freopen((home + "/agent.out").c_str(), "w", stdout);
      // Opened for appending, because a second "w" would cut off what stdout has already written
      // to the same file.
      std::freopen((home + "/agent.out").c_str(), "a", stderr);
      execl(OSTREL_AGENT_EXE, OSTREL_AGENT_EXE, "foreground", static_cast<char*>(nullptr));
      // Reached when execl fails. _exit ends the child at once, so it does not go on running the
      // tests as a second copy of the parent.
      _exit(127);
    }
  }
  ~Agent() {
    // SIGTERM asks the agent to stop, and waitpid then blocks until it has, so no process is left
    // behind when the test ends.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(CollectorMetrics, LiveAgentScrapePassesPromtoolAndMatchesTheJsonLines) {
  auto metrics = std::make_shared<Metrics>(MetricsOptions{});
  RunningCollector collector(128, [metrics](ServerOptions& o) {
    // The fixture's own handler is kept and called from the new one; without it WaitFor and Events
    // would see nothing.
    auto record = o.on_event;
    // Observed before it is recorded: once the test sees an event, a scrape shows it.
    o.on_event = [record, metrics](const json& e) {
      metrics->Observe(e);
      record(e);
    };
  });
  // Port 0 lets the system choose a free port, which Port() reports below.
  auto http = MetricsHttp::Start("127.0.0.1:0", [metrics] { return metrics->Exposition(); });
  ASSERT_TRUE(http.Ok()) << http.Err().Message();
  ostrel::testing::TempDir home;
  {
    // The inner scope closes the stream, so the configuration is fully on disk before the agent
    // starts and reads it.
    std::ofstream conf(home.File("ostrel.conf"));
    conf << "license=" << collector.license()
         << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << collector.port() << "\n";
  }
  // Declared after the collector and the home directory, so it is destroyed first and the agent
  // stops while both still exist.
  Agent agent(home.path().string());
  auto base = collector.WaitFor(
      [](const json& e) {
        return e.value("event", "") == "pack" && e["pack"].value("type", "") == "SMBasePack";
      },
      60s);
  ASSERT_TRUE(base) << "no SMBasePack from the agent";
  // The process pack is awaited too, so that the scrape below has process series to hold against
  // the limit.
  ASSERT_TRUE(collector.WaitFor(
      [](const json& e) {
        return e.value("event", "") == "pack" && e["pack"].value("type", "") == "SMProcPerfPack";
      },
      60s));

  httplib::Client client("127.0.0.1", (*http)->Port());
  auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& body = res->body;

  // The memory total is the one of the latest SMBasePack in the JSON lines.
  double total = 0;
  // No break on a match: the loop runs through all events so that the last match, the latest pack,
  // wins.
  for (const auto& e : collector.Events())
    if (e.value("event", "") == "pack" && e["pack"].value("type", "") == "SMBasePack")
      total = e["pack"]["fields"]["Memory"]["Total"].get<double>();
  auto line = Samples(body, "ostrel_memory_total_bytes");
  ASSERT_EQ(line.size(), 1u) << body;
  // The value follows the last space; searching from the end is immune to spaces inside label
  // values.
  EXPECT_DOUBLE_EQ(std::stod(line[0].substr(line[0].rfind(' ') + 1)), total);
  EXPECT_LE(Samples(body, "ostrel_process_cpu_ratio").size(), 20u);
  EXPECT_EQ(Samples(body, "ostrel_agent_up").size(), 1u);

  const char* promtool = "/usr/bin/promtool";
  // The skip comes after the checks on the scrape, so these have run even where promtool is
  // missing.
  if (::access(promtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  std::string file = home.File("scrape.txt");
  // The temporary stream is closed at the end of this statement, so promtool finds the complete
  // file.
  std::ofstream(file) << body;
  std::string out = home.File("promtool.out");
  int status =
      std::system((std::string(promtool) + " check metrics < '" + file + "' > '" + out + "' 2>&1").c_str());
  std::ifstream said(out);
  std::stringstream text;
  text << said.rdbuf();
  EXPECT_EQ(status, 0) << text.str() << "\n" << body;
  // Success alone is not enough: anything promtool prints, on stdout or stderr, fails the test as
  // well.
  EXPECT_EQ(text.str(), "") << body;
}

}  // namespace
}  // namespace ostrel::collector::testing
