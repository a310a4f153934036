// The agent executable's console commands, `check` and `sample`, on this host.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lang/license/license.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

// Starts the agent executable as a child process and checks its exit status, standard output and
// standard error. Each test writes ostrel.conf into a temporary home and passes that home to
// RunAgent, which returns a Run once the child has ended. For the sample command the test also
// reads the memory size and the process list from /proc itself, so the agent's JSON is compared
// with a separate reading.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the agent with OSTREL_HOME set to home and waits for it.
Run RunAgent(const std::string& home, const std::vector<std::string>& args) {
  // Both files lie in home, and a second run in the same home overwrites them.
  const std::string out = home + "/run.out", err = home + "/run.err";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("OSTREL_HOME", home.c_str(), 1);
    setenv("OSTREL_LOG_DIR", home.c_str(), 1);
    // A value inherited from the test's own environment would otherwise reach the agent.
    unsetenv("OSTREL_CONFIG");
    // _exit leaves without flushing the stdio buffers copied from the parent; 126 means a failed
    // redirection, 127 a failed execv.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(OSTREL_AGENT_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(OSTREL_AGENT_EXE, argv.data());
    _exit(127);
  }
  Run r;
  int status = 0;
  // The output files are complete only after the child has ended.
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches no status the tests expect.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out), e(err);
  std::stringstream so, se;
  so << o.rdbuf();
  se << e.rdbuf();
  r.out = so.str();
  r.err = se.str();
  return r;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ValidConf() {
  return "license=" + license::Make(1001, Bytes(16, 3)) + "\nostrel.server.host=127.0.0.1\n";
}

TEST(ConsoleCommands, CheckOfAValidFileExitsZeroWithOneLine) {
  testing::TempDir home;
  Write(home.File("ostrel.conf"), ValidConf());
  auto r = RunAgent(home.path().string(), {"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, home.File("ostrel.conf") + ": configuration OK (2 keys)\n");
  EXPECT_EQ(r.err, "");
}

TEST(ConsoleCommands, CheckOfAFileThatDoesNotParseNamesTheLineAndExitsOne) {
  testing::TempDir home;
  Write(home.File("ostrel.conf"), ValidConf() + "ostrel.server.prot=6600\n   \n");
  auto r = RunAgent(home.path().string(), {"check"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, home.File("ostrel.conf") + " line 4: the file does not parse (properties: Line 4: \"\"); "
                   "the agent does not start\n" + home.File("ostrel.conf") + ": 1 problem\n");
  Write(home.File("ostrel.conf"), ValidConf() + "ostrel.server.prot=6600\n");
  r = RunAgent(home.path().string(), {"check"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" line 3: unknown key \"ostrel.server.prot\"; the nearest known key is \"ostrel.server.port\""),
            std::string::npos)
      << r.out;
}

std::int64_t MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::int64_t kib = 0;
  while (in >> name >> kib) {
    if (name == "MemTotal:") return kib * 1024;
    // Skips the unit: left in place, kB would be read as the next name and the number after it
    // would fail, ending the loop.
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// The host's processes as /proc lists them, kernel threads (PF_KTHREAD in the stat flags)
// left out as the agent leaves them out.
std::set<std::string> ProcPids() {
  std::set<std::string> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name may itself hold spaces and parentheses, as in 12 (a) b) S 1, so the fields
    // are counted from the last closing one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;  // ended while we looked
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long flags = 0;
    // The state is index 0 after the name, which puts the flags at index 6; with fewer fields
    // flags stays 0 and the process is counted.
    for (int i = 0; i < 7 && fields >> field; ++i)
      if (i == 6) flags = std::stoul(field);
    if ((flags & 0x00200000UL) == 0) pids.insert(name);
  }
  return pids;
}

TEST(ConsoleCommands, SampleJsonGivesTheHostsFiguresWithin15Seconds) {
  testing::TempDir home;
  Write(home.File("ostrel.conf"), ValidConf() + "tcp.check.closed=tcp://127.0.0.1:1\n");
  // Processes come and go while the sample runs: its count is held against /proc before and after.
  const auto before = ProcPids();
  const auto start = std::chrono::steady_clock::now();
  auto r = RunAgent(home.path().string(), {"sample", "-json"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = ProcPids();
  // Processes there before and after were there during the sample; those of either
  // reading may have been.
  std::vector<std::string> both;
  std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(both));
  std::set<std::string> either = before;
  either.insert(after.begin(), after.end());
  EXPECT_LT(seconds, 15.0);
  // With exceptions off, bad JSON gives a discarded value that the next line catches.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
  EXPECT_EQ(r.status, j["failed"].empty() ? 0 : 1) << r.out;
  EXPECT_EQ(j["memory"]["total_bytes"].get<std::int64_t>(), MemTotalBytes());
  const double count = j["processes"]["count"].get<double>();
  // With 200 processes in both readings and 210 in either, counts from 190 to 223.5 pass.
  EXPECT_GE(count, 0.95 * static_cast<double>(both.size())) << r.out;
  // The sampling agent itself, and processes that began and ended between the readings, are
  // in neither: a few more than 5 % on a host with only a dozen processes.
  EXPECT_LE(count, 1.05 * static_cast<double>(either.size()) + 3) << r.out;
  EXPECT_LE(j["processes"]["busiest"].size(), 10u);
  EXPECT_FALSE(j["cpu"]["cores"].empty());
  EXPECT_GE(j["interval_seconds"].get<double>(), 1.0);
  ASSERT_EQ(j["port_checks"]["checks"].size(), 1u);
  EXPECT_EQ(j["port_checks"]["checks"][0]["alive"], false);
  EXPECT_EQ(j["port_checks"]["checks"][0]["port"], 1);
}

TEST(ConsoleCommands, SampleTextIsOneScreenAndUnknownArgumentsAreRefused) {
  testing::TempDir home;
  Write(home.File("ostrel.conf"), ValidConf());
  auto r = RunAgent(home.path().string(), {"sample"});
  for (const char* part : {"CPU (percent)", "Memory", "Disks", "Interfaces", "Processes (", "TCP states",
                           "Port checks", "Down checks"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // Status 1 goes with a FAILED in the text, so a figure the host cannot give does not fail the
  // test.
  EXPECT_EQ(r.status, r.out.find("FAILED") == std::string::npos ? 0 : 1) << r.out;
  r = RunAgent(home.path().string(), {"sample", "-yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: ostrel-agent sample [-json]"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ostrel
