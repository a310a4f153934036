#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace ostrel::platform
