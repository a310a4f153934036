// The supervisor in the situations an operator creates: an upgrade that renames a new
// executable over the running one, a second supervisor started beside the service, a
// stop that signals every process of the service, a hangup.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/supervisor_process.h"
#include "util/temp_dir.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// A home with a configuration (no collector: the child waits for a session, alive) and
// a copy of the agent.
class SupervisorOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream conf(home_.File("ostrel.conf"));
    conf << "license=0123456789abcdef0123456789abcdef\nostrel.server.host=127.0.0.1\n"
            "ostrel.server.port=1\nhousekeeping.enabled=true\ndebug=true\n";
    std::filesystem::copy_file(OSTREL_AGENT_EXE, exe_);
  }
  std::string Log() { return ReadFile(home_.File("error.log")); }

  TempDir home_;
  const std::string exe_ = home_.File("ostrel-agent");
};

std::string ExeOf(int pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST_F(SupervisorOperations, AfterAnUpgradeByRenameTheNextChildRunsTheNewExecutable) {
  SupervisorProcess supervisor(home_.path().string(), exe_);
  const int first = supervisor.Child(10s);
  ASSERT_NE(first, 0);
  // The package manager's way: the new file is written aside, then renamed over the old.
  std::filesystem::copy_file(OSTREL_AGENT_EXE, home_.File("ostrel-agent.dpkg-new"));
  std::filesystem::rename(home_.File("ostrel-agent.dpkg-new"), exe_);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const int second = supervisor.Child(15s, first);
  ASSERT_NE(second, 0) << Log();
  EXPECT_EQ(ExeOf(second), exe_);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ParentOf(second), supervisor.pid()) << "the new child did not stay up";
}

TEST_F(SupervisorOperations, ASecondSupervisorOnThePipeEndsWithStatus1AndLeavesThePipeAlone) {
  SupervisorProcess service(home_.path().string(), exe_);
  const int child = service.Child(10s);
  ASSERT_NE(child, 0);
  const std::string pipe = home_.File("run/ostrelinfrapipe");
  ASSERT_TRUE(Within(5s, [&] { return std::filesystem::exists(pipe); }));
  struct stat before {};
  ASSERT_EQ(stat(pipe.c_str(), &before), 0);

  SupervisorProcess second(home_.path().string(), exe_);
  EXPECT_EQ(second.WaitEnd(5s), 1);
  EXPECT_NE(Log().find("another supervisor is running on " + pipe), std::string::npos) << Log();
  struct stat after {};
  ASSERT_EQ(stat(pipe.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket was replaced";
  EXPECT_EQ(ParentOf(child), service.pid());
}

// The service manager's default stop signals the supervisor and its child at once.
TEST_F(SupervisorOperations, ATerminateToBothProcessesEndsThemWithoutAFalseErrorOrANewChild) {
  SupervisorProcess supervisor(home_.path().string(), exe_);
  const int child = supervisor.Child(10s);
  ASSERT_NE(child, 0);
  std::this_thread::sleep_for(1s);
  kill(child, SIGTERM);
  kill(supervisor.pid(), SIGTERM);
  EXPECT_EQ(supervisor.WaitEnd(5s), 0);
  EXPECT_EQ(Log().find("child ended by itself"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("ostrel.daemonize step -2"), Log().rfind("ostrel.daemonize step -2")) << Log();
}

TEST_F(SupervisorOperations, AHangupIsLoggedAndChangesNothing) {
  SupervisorProcess supervisor(home_.path().string(), exe_);
  const int child = supervisor.Child(10s);
  ASSERT_NE(child, 0);
  ASSERT_EQ(kill(supervisor.pid(), SIGHUP), 0);
  EXPECT_TRUE(Within(3s, [&] { return Log().find("SIGHUP") != std::string::npos; })) << Log();
  EXPECT_EQ(ParentOf(child), supervisor.pid());
  EXPECT_EQ(supervisor.Child(1s), child);
}

// A service manager that restarts a failed agent is told by the status not to restart a
// disabled one.
TEST_F(SupervisorOperations, ADisabledAgentEndsWithItsOwnStatus) {
  std::ofstream(home_.File("ostrel.conf"), std::ios::app) << "enabled=false\n";
  SupervisorProcess supervisor(home_.path().string(), exe_);
  EXPECT_EQ(supervisor.WaitEnd(10s), 78);
}

// The messages a service manager gets on the socket it names in NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { close(fd_); }
  // Every message until `until` is among them or the limit passes.
  std::vector<std::string> ReadUntil(const std::string& until, std::chrono::milliseconds limit) {
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      out.emplace_back(buf, static_cast<std::size_t>(n));
      if (out.back().find(until) != std::string::npos) break;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

std::size_t Count(const std::vector<std::string>& messages, const std::string& text) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.find(text) != std::string::npos;
  return n;
}

TEST_F(SupervisorOperations, TheServiceManagerHearsReadinessStatusAndTheWatchdog) {
  NotifySocket notify(home_.File("notify"));
  SupervisorProcess supervisor(home_.path().string(), exe_,
                               {"NOTIFY_SOCKET=" + home_.File("notify"), "WATCHDOG_USEC=1000000"});
  const int child = supervisor.Child(10s);
  ASSERT_NE(child, 0);
  auto first = notify.ReadUntil("READY=1", 15s);
  ASSERT_EQ(Count(first, "READY=1"), 1u);
  EXPECT_EQ(Count(first, "STATUS=child pid " + std::to_string(child) + " started"), 1u);
  EXPECT_NE(first.back().find("STATUS=child pid " + std::to_string(child) + " is healthy"), std::string::npos);
  // Every half second for a one-second watchdog.
  auto later = notify.ReadUntil("<never>", 2s);
  EXPECT_GE(Count(later, "WATCHDOG=1"), 3u);
  EXPECT_LE(Count(later, "WATCHDOG=1"), 6u);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  auto after = notify.ReadUntil("STATUS=child pid " + std::to_string(child) + " ended by itself", 5s);
  EXPECT_EQ(Count(after, "ended by itself (signal: killed)"), 1u);
}

}  // namespace
}  // namespace ostrel::testing
