#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/service_manager.h"

namespace ostrel::platform {
namespace {

// Reports running, then sends itself the signal and waits for the request it becomes.
class SignalledHandler final : public ServiceHandler {
 public:
  explicit SignalledHandler(int sig) : sig_(sig) {}
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args, RequestQueue& requests,
                                         StatusQueue& status) override {
    args_ = args;
    status.Put({svcstate::kRunning, 5, 0, 0});
    ::raise(sig_);
    request_ = requests.Take();
    return {false, 0};
  }
  int sig_;
  std::vector<std::string> args_;
  ChangeRequest request_;
};

TEST(ServiceDispatcher, TermAndInterruptBecomeStopRequests) {
  for (int sig : {SIGTERM, SIGINT}) {
    SignalledHandler service(sig);
    ASSERT_FALSE(RunServiceDispatcher("Ostrel Dazez", service));
    EXPECT_EQ(service.request_.Cmd, svccmd::kStop);
    EXPECT_EQ(service.args_, std::vector<std::string>{"Ostrel Dazez"});
    SignalledHandler console(sig);
    ASSERT_FALSE(RunServiceOnConsole("Ostrel Dazez", console));
    EXPECT_EQ(console.request_.Cmd, svccmd::kStop);
  }
  // The previous handlers are back: the default for SIGTERM ends the process.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Context switches so far of this process's threads with the given name.
long SwitchesOf(const std::string& name) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// While the handler runs and nothing happens, the runner's threads sleep: the signal watch
// until a signal, the status keeper until a status.
class IdleHandler final : public ServiceHandler {
 public:
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>&, RequestQueue&,
                                         StatusQueue& status) override {
    status.Put({svcstate::kRunning, 5, 0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = SwitchesOf("stop-signals") + SwitchesOf("service-status");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    woke = SwitchesOf("stop-signals") + SwitchesOf("service-status") - before;
    return {false, 0};
  }
  long woke = -1;
};

TEST(ServiceDispatcher, TheRunnersThreadsSleepWhileNothingHappens) {
  IdleHandler service;
  ASSERT_FALSE(RunServiceOnConsole("Ostrel Dazez", service));
  EXPECT_EQ(service.woke, 0);
}

}  // namespace
}  // namespace ostrel::platform
