// The Grafana dashboard in the repository: every family its queries name is one the
// collector exposes (agents' families from a full set of packs, and its own).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "collector/metrics.h"
#include "collector/remote_write.h"

namespace ostrel::collector::testing {
namespace {

using nlohmann::json;

// Checks the dashboard's queries against the metric names the collector really writes, so that a
// renamed family cannot leave a panel silently empty. ExposedFamilies feeds sample events to
// Metrics, adds the remote writer's own metrics and collects the names from the "# TYPE" lines.
// Queries gathers the query texts from the dashboard's JSON, and the test looks up each ostrel_
// name found in them. Pack wraps fields as an event on connection 1, the one the sample handshake
// announces.
json Pack(const std::string& type, json fields) {
  return {{"event", "pack"}, {"conn", 1}, {"pack", {{"type", type}, {"fields", std::move(fields)}}}};
}

// Every family the collector writes, from one agent that sent every kind of pack.
std::set<std::string> ExposedFamilies() {
  // Only the names that come out matter, not the figures put in. When a dashboard query uses a
  // family from a new kind of pack or field, a sample of it has to be added here.
  Metrics m({});
  // Comes first because it ties connection 1 to an agent id and name before its packs arrive.
  m.Observe({{"event", "handshake"}, {"conn", 1}, {"oid", 7}, {"oname", "web-1"}});
  json cpu = {{"User", 10.0}, {"System", 5.0}, {"Idle", 85.0}};
  m.Observe(Pack("SMBasePack", {{"Cpu", cpu},
                                {"CpuCore", json::array({cpu})},
                                {"Memory",
                                 {{"Total", 8.0}, {"Used", 4.0}, {"Free", 2.0}, {"Available", 3.0}, {"Cached", 1.0},
                                  {"SwapTotal", 1.0}, {"SwapUsed", 0.0}}}}));
  m.Observe(Pack("SMDiskPerfPack",
                 {{"Disk", json::array({{{"DeviceID", "sda"}, {"MountPoint", "/"}, {"TotalSpace", 1.0},
                                         {"UsedSpace", 1.0}, {"FreeSpace", 0.0}, {"UsedPercent", 50.0},
                                         {"ReadBps", 1.0}, {"WriteBps", 1.0}, {"ReadIops", 1.0},
                                         {"WriteIops", 1.0}, {"IOPercent", 1.0}, {"QueueLength", 0.0}}})}}));
  m.Observe(Pack("SMNetPerfPack", {{"Net", json::array({{{"Desc", "eth0"}, {"TrafficIn", 8.0}, {"TrafficOut", 8.0},
                                                         {"PacketIn", 1.0}, {"PacketOut", 1.0}, {"ErrorIn", 0.0},
                                                         {"ErrorOut", 0.0}, {"DroppedIn", 0.0},
                                                         {"DroppedOut", 0.0}}})}}));
  m.Observe(Pack("SMProcPerfPack", {{"Proc", json::array({{{"Pid", 1}, {"Cpu", 1.0}, {"MemoryBytes", 10.0},
                                                          {"Cmd1", "init"}, {"User", "root"}}})}}));
  m.Observe(Pack("TagCountPack", {{"Category", "sm_netstat"},
                                  {"Data", {{"netstat_Established", 3}, {"Server_Filedescriptors", 100}}}}));
  m.Observe(Pack("SMLogEventPack", {{"Events", json::array({{{"EventSource", 1}, {"Severity", 2}}})}}));
  m.Observe(Pack("SMTCPPerfPack", {{"Ports", json::array({{{"Port", 22}, {"IsAlive", true}}})}}));
  m.Observe(Pack("SMDownCheckPack",
                 {{"Records", json::array({{{"Name", "db"}, {"Host", "10.0.0.2"}, {"Port", 5432}, {"Ok", true}}})}}));
  // The header gives names to the numbers used in the values. The row "9" thus reads: online 1,
  // response time 120, status code 200, for the target that the header lists under 9.
  m.Observe(Pack("SMExtension", {{"header",
                                  {{"1", "webcheck.ping.online"},
                                   {"2", "webcheck.ping.response_time"},
                                   {"3", "webcheck.ping.status_code"},
                                   {"9", "http://example.test/"}}},
                                 {"values", {{"9", {{"1", 1}, {"2", 120}, {"3", 200}}}}}}));
  ExpositionWriter own;
  std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints;
  RemoteWriteOptions options;
  options.url = "http://127.0.0.1:9/api/v1/write";
  endpoints.push_back(std::move(*RemoteWriteEndpoint::Start(options)));
  // The endpoint is there so that the writer has something to report on; the callbacks supply no
  // series and a constant 0.
  RemoteWrite remote(std::move(endpoints), [] { return std::vector<Series>(); }, [] { return std::int64_t{0}; });
  remote.WriteMetrics(own);

  std::set<std::string> families;
  std::istringstream in(m.Exposition() + own.Text());
  // The prefix "# TYPE " is 7 characters long and the name ends at the next space. For "# TYPE
  // ostrel_agent_up gauge" that space is at 22, so 22 - 7 = 15 characters are taken.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("# TYPE ")) families.insert(line.substr(7, line.find(' ', 7) - 7));
  return families;
}

// Every query text in the dashboard: panel expressions and variable queries.
void Queries(const json& j, const std::string& key, std::vector<std::string>& out) {
  // An object passes each member's name down, while an array passes on its own. In {"targets":
  // [{"expr": "ostrel_agent_up"}]} the text is reached with the key "expr" and kept; strings under
  // other names are skipped.
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) Queries(v, k, out);
  } else if (j.is_array()) {
    for (const auto& v : j) Queries(v, key, out);
  } else if (j.is_string() && (key == "expr" || key == "query" || key == "definition")) {
    out.push_back(j.get<std::string>());
  }
}

TEST(GrafanaDashboard, EveryQueryNamesAFamilyTheCollectorExposes) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tools/collector/grafana/ostrel-fleet.json");
  ASSERT_TRUE(file) << "tools/collector/grafana/ostrel-fleet.json is missing";
  // With exceptions turned off, broken JSON yields a discarded value, which the next check
  // reports.
  json dashboard = json::parse(file, nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded()) << "the dashboard is not valid JSON";
  std::vector<std::string> queries;
  Queries(dashboard, "", queries);
  // Without any query the loop below would pass having checked nothing.
  ASSERT_FALSE(queries.empty());

  const std::set<std::string> exposed = ExposedFamilies();
  // Takes each whole name in a query and stops at a brace, bracket or space. A label starting with
  // ostrel_ would be taken for a family too.
  const std::regex family("ostrel_[a-z0-9_]+");
  std::set<std::string> used;
  for (const std::string& q : queries) {
    for (auto it = std::sregex_iterator(q.begin(), q.end(), family); it != std::sregex_iterator(); ++it) {
      used.insert(it->str());
      EXPECT_TRUE(exposed.contains(it->str())) << it->str() << " in \"" << q << "\" is not a family the collector exposes";
    }
  }
  // One family from the agents and one of the collector's own, to show that the search really
  // finds both sorts.
  EXPECT_TRUE(used.contains("ostrel_agent_up"));
  EXPECT_TRUE(used.contains("ostrel_collector_remote_write_samples_total"));
}

}  // namespace
}  // namespace ostrel::collector::testing
