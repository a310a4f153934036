// ostrel-loadgen: a fleet of simulated agents for measuring the collector.
//   record --out FILE        records this host's packs with the agent's own tasks
//   run --license KEY ...     runs the fleet and prints its counts every 5 s
#include <charconv>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "collector/stop_signals.h"
#include "loadgen/fleet.h"
#include "loadgen/recorded_packs.h"
#include "util/blocking_queue.h"

namespace {

using namespace ostrel;
using namespace ostrel::loadgen;

// The defaults named here are also the fallbacks of the Int calls in main and the initial values
// in FleetOptions. main overwrites those fields, so its fallbacks are what takes effect; keep the
// three in step.
constexpr const char* kUsage =
    "usage:\n"
    "  ostrel-loadgen record --out FILE [--agent PATH]\n"
    "      records the packs a real agent on this host sends (PATH default: ostrel-agent\n"
    "      beside ostrel-loadgen; takes up to 40 s)\n"
    "  ostrel-loadgen run (--license KEY | --license-file FILE) [--agents N] [--host HOST]\n"
    "                     [--port PORT] [--cypher-level 0|128|192|256] [--seconds S]\n"
    "                     [--packs FILE | --agent PATH] [--first-oid N] [--pace N]\n"
    "      N simulated agents (default 100), agent ids from --first-oid (default 100000),\n"
    "      started --pace per second (default 200), sending the packs of FILE (default:\n"
    "      recorded at start) at their tasks' intervals; counts printed as JSON every 5 s;\n"
    "      runs --seconds (default: until Ctrl-C)\n";

// Reads name and value pairs from the argument after the command: "--agents 5 --host h" gives
// agents=5 and host=h. A repeated name keeps its last value, and a value may itself begin with
// "--". A last name without a value, or a word where a name belongs, gives nullopt. Names are not
// checked against a list here.
std::optional<std::map<std::string, std::string>> Options(int argc, char** argv) {
  std::map<std::string, std::string> o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--") || i + 1 >= argc) return std::nullopt;
    o[a.substr(2)] = argv[++i];
  }
  return o;
}

// Gives the fallback when the option is absent and nullopt when its text is not wholly an int, so
// callers can tell a default from a mistake. "12x" parses as 12 but stops before the x, so the end
// check refuses it; a number too large for int is refused through ec.
std::optional<int> Int(const std::map<std::string, std::string>& o, const std::string& name, int fallback) {
  auto it = o.find(name);
  if (it == o.end()) return fallback;
  int v = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  if (ec != std::errc() || end != it->second.data() + it->second.size()) return std::nullopt;
  return v;
}

// A file in the directory of this executable.
std::string BesideMe(const std::string& name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the bare name is returned, which then means a file in the current
  // directory.
  return ec ? name : (self.parent_path() / name).string();
}

// Returns 2 for a command line mistake, whereas failures while recording, loading or reading files
// return 1.
int Usage(const std::string& why) {
  std::cerr << "ostrel-loadgen: " << why << "\n\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("a command is needed");
  const std::string command = argv[1];
  auto o = Options(argc, argv);
  if (!o) return Usage("options are --name value");
  const std::string agent_exe = o->contains("agent") ? o->at("agent") : BesideMe("ostrel-agent");
  if (command == "record") {
    if (!o->contains("out")) return Usage("record needs --out FILE");
    auto packs = RecordFromAgent(agent_exe);
    if (!packs) {
      std::cerr << "ostrel-loadgen: " << packs.Err().Message() << "\n";
      return 1;
    }
    // The output is opened only once a recording has succeeded, so a failed recording leaves an
    // existing file untouched.
    if (Error e = SavePacks(o->at("out"), *packs)) {
      std::cerr << "ostrel-loadgen: " << e.Message() << "\n";
      return 1;
    }
    std::cout << "recorded " << packs->size() << " packs into " << o->at("out") << "\n";
    return 0;
  }
  if (command != "run") return Usage("unknown command " + command);

  FleetOptions options;
  // The two sides are equal when both options are given and when neither is, so exactly one gets
  // through.
  if (o->contains("license") == o->contains("license-file")) return Usage("run needs --license or --license-file");
  if (o->contains("license")) {
    options.license = o->at("license");
  } else {
    std::ifstream in(o->at("license-file"));
    if (!std::getline(in, options.license)) {
      std::cerr << "ostrel-loadgen: cannot read license file " << o->at("license-file") << "\n";
      return 1;
    }
  }
  if (o->contains("host")) options.host = o->at("host");
  auto agents = Int(*o, "agents", 100), port = Int(*o, "port", 6600), level = Int(*o, "cypher-level", 128),
       seconds = Int(*o, "seconds", 0), first = Int(*o, "first-oid", 100000), pace = Int(*o, "pace", 200);
  // The numbers are checked before packs are loaded or recorded, so a mistyped value does not cost
  // a recording of up to 40 s first.
  if (!agents || *agents < 1 || *agents > 100000) return Usage("--agents must be 1..100000");
  if (!port || *port < 1 || *port > 65535) return Usage("--port must be 1..65535");
  if (!level || (*level != 0 && *level != 128 && *level != 192 && *level != 256))
    return Usage("--cypher-level must be 0, 128, 192 or 256");
  if (!seconds || *seconds < 0) return Usage("--seconds must be a number of seconds");
  if (!first || !pace || *pace < 1) return Usage("--first-oid and --pace must be numbers (pace above 0)");
  options.agents = *agents;
  options.port = *port;
  options.cypher_level = *level;
  options.first_oid = *first;
  options.connects_per_second = *pace;

  // Declared before the watcher so that it is destroyed after the watcher thread has been joined.
  // The loop below waits on it for a stop.
  BlockingQueue<int> stop(1);
  std::jthread watcher = collector::WatchStopSignals(stop);
  std::vector<RecordedPack> packs;
  if (o->contains("packs")) {
    auto loaded = LoadPacks(o->at("packs"));
    if (!loaded) {
      std::cerr << "ostrel-loadgen: " << loaded.Err().Message() << "\n";
      return 1;
    }
    packs = std::move(*loaded);
  } else {
    auto recorded = RecordFromAgent(agent_exe);
    if (!recorded) {
      std::cerr << "ostrel-loadgen: " << recorded.Err().Message() << "\n";
      return 1;
    }
    packs = std::move(*recorded);
  }

  Fleet fleet(options, packs);
  fleet.Start();
  // Time runs from the first launches, not from a full fleet: 1000 agents at 200 per second take
  // about 5 s to be started.
  const auto start = std::chrono::steady_clock::now();
  auto print = [&] {
    // The counters are loaded one after another while agents run, so a line is not an exact
    // snapshot across its fields.
    const auto& c = fleet.Counts();
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nlohmann::json line = {{"seconds", std::round(elapsed * 10) / 10}, {"connected", c.connected.load()},
                           {"sessions", c.sessions.load()},    {"packs", c.packs.load()},
                           {"bytes", c.bytes.load()},          {"answers", c.frames_in.load()},
                           {"failures", c.failures.load()}};
    // endl flushes, so a program reading a pipe gets each line when it is printed.
    std::cout << line.dump() << std::endl;
  };
  while (true) {
    auto left = std::chrono::seconds(5);
    if (*seconds > 0) {
      auto end = start + std::chrono::seconds(*seconds);
      auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      // The cast drops the fraction and the added second makes up for it, so the last wait ends at
      // or just after the end. With 1.99 s left it waits 2 s; without the addition, the last part
      // of a second would give waits of zero and a burst of lines.
      left = std::min(left, std::chrono::duration_cast<std::chrono::seconds>(end - now) + std::chrono::seconds(1));
    }
    if (stop.TakeFor(left)) break;
    print();
  }
  // Printed before Stop, while the sessions are still open; afterwards the connected count would
  // have dropped to zero.
  print();
  fleet.Stop();
  return 0;
}
