// `ostrel-agent debug` with housekeeping on: the supervisor runs "ostrel-agent foreground"
// as its child against the development collector, replaces it when it dies, refuses
// heartbeats from other processes, and takes the child's whole process group with it
// when it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "agent/supervise/heartbeat.h"
#include "collector/collector_fixture.h"
#include "io/net_helpers.h"
#include "platform/heartbeat_pipe.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using collector::testing::RunningCollector;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

// The parent of pid, or 0 once it is gone (or a zombie).
int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return 0;
  return std::atoi(line.c_str() + close + 4);
}

std::set<int> ChildrenOf(int parent) {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid > 0 && ParentOf(pid) == parent) out.insert(pid);
  }
  return out;
}

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (auto until = Steady::now() + limit; Steady::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The supervisor: a copy of the agent in the test's home, so that its log and the child's
// output file land there. Stopped (with whatever it started) when the test ends.
class Supervisor {
 public:
  explicit Supervisor(const std::string& home) {
    exe_ = home + "/ostrel-agent";
    std::filesystem::copy_file(OSTREL_AGENT_EXE, exe_);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("OSTREL_HOME", home.c_str(), 1);
      setenv("OSTREL_PIPE", (home + "/run/ostrelinfrapipe").c_str(), 1);
      unsetenv("INVOCATION_ID");  // a console run, not one of the service manager
      std::freopen((home + "/supervisor.out").c_str(), "w", stdout);
      std::freopen((home + "/supervisor.out").c_str(), "a", stderr);
      execl(exe_.c_str(), exe_.c_str(), "debug", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Supervisor() {
    if (pid_ <= 0) return;
    for (int child : ChildrenOf(pid_)) kill(-child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }
  // Sends SIGINT; the exit status once it has ended within the limit, otherwise -1.
  int Interrupt(std::chrono::milliseconds limit) {
    kill(pid_, SIGINT);
    int status = 0;
    bool ended = Within(limit, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string exe_;
  pid_t pid_ = -1;
};

bool IsPack(const json& e, int code) {
  return e.value("event", "") == "pack" && e["pack"].value("code", 0) == code;
}

// A base pack (SMBasePack) on a connection the collector reported after `seen` handshakes.
bool BasePackAfterHandshake(RunningCollector& collector, std::size_t handshake, std::chrono::seconds limit) {
  auto hello = collector.WaitFor(
      [&, n = std::size_t{0}](const json& e) mutable {
        return e.value("event", "") == "handshake" && n++ == handshake;
      },
      limit);
  if (!hello) return false;
  int conn = hello->value("conn", 0);
  return collector
      .WaitFor([conn](const json& e) { return IsPack(e, 12296) && e.value("conn", 0) == conn; }, limit)
      .has_value();
}

TEST(AgentSupervised, ReplacesAKilledChildRefusesForgedHeartbeatsAndStopsCleanly) {
  RunningCollector collector(128);
  testing::TempDir home;
  {
    std::ofstream conf(home.File("ostrel.conf"));
    conf << "license=" << collector.license()
         << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << collector.port()
         << "\nhousekeeping.enabled=true\ndebug=true\n";
  }
  Supervisor supervisor(home.path().string());
  const auto started = Steady::now();

  // The first child, "ostrel-agent foreground", reports to the collector.
  std::set<int> children;
  ASSERT_TRUE(Within(10s, [&] { return (children = ChildrenOf(supervisor.pid())).size() == 1; }));
  const int first = *children.begin();
  // A process group of its own (set between the fork and the exec: the child can be listed
  // a moment before it has its group).
  EXPECT_TRUE(Within(5s, [&] { return getpgid(first) == first; })) << getpgid(first);
  ASSERT_TRUE(BasePackAfterHandshake(collector, 0, 30s));
  struct stat st {};
  ASSERT_EQ(stat(home.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(home.File("run/ostrelinfrapipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(home.File("ostrel_infrad.fork.stdout.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A heartbeat "PROBLEM" from this process, which is not the child. The listener serves
  // one connection at a time, so it is read once the child's connection has ended.
  auto forged = platform::DialHeartbeatPipe(home.File("run/ostrelinfrapipe"), 10ms);
  ASSERT_TRUE(forged.Ok()) << forged.Err().Message();
  ASSERT_FALSE(NetWriteHelper(**forged).WriteBytes(supervise::HeartbeatMessage(false), 1s));

  // A child that lived 10 s is replaced at once when it dies.
  std::this_thread::sleep_until(started + 11s);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const auto killed = Steady::now();
  int second = 0;
  ASSERT_TRUE(Within(5s, [&] {
    children = ChildrenOf(supervisor.pid());
    second = children.size() == 1 && *children.begin() != first ? *children.begin() : 0;
    return second != 0;
  }));
  EXPECT_LT(Steady::now() - killed, 2s);
  ASSERT_TRUE(BasePackAfterHandshake(collector, 1, 30s));

  // The forged heartbeat was refused: logged, and the new child lives on.
  const std::string refused = "listenChildAlive refused a heartbeat connection from process " +
                              std::to_string(getpid()) + ": only the supervised child";
  EXPECT_TRUE(Within(5s, [&] {
    return testing::ReadFile(home.File("error.log")).find(refused) != std::string::npos;
  })) << testing::ReadFile(home.File("error.log"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ParentOf(second), supervisor.pid());
  EXPECT_NE(testing::ReadFile(home.File("error.log")).find("ostrel.daemonize child ended by itself"),
            std::string::npos);

  // Ctrl+C: the child and its group are gone within 2 s and the supervisor exits 0.
  const auto interrupted = Steady::now();
  EXPECT_EQ(supervisor.Interrupt(3s), 0);
  EXPECT_TRUE(Within(500ms, [&] { return kill(-second, 0) != 0 && errno == ESRCH; }));
  EXPECT_LT(Steady::now() - interrupted, 2s);
}

}  // namespace
}  // namespace ostrel
