/*
 * Drives the service handler and RunService without a service manager: lambdas record what is
 * called, and requests and statuses pass through bounded queues in memory. The handler tests queue
 * their requests first, run Execute on the test's own thread until a stop or shutdown ends it, and
 * then read the statuses it left. The RunService tests replace the logs, the dispatcher and the
 * console runner to see which of them each mode uses.
 */
#include "agent/service/agent_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/service/console_log.h"
#include "agent/service/run_service.h"

namespace ostrel::service {
namespace {

using namespace platform;

class AgentServiceTest : public ::testing::Test {
 protected:
  // The start functions only note which one ran and keep the stop queue, so a test can look for
  // the stop signal once Execute has returned. The lambdas write to the fixture's fields, so a
  // handler built from them must not outlive it.
  AgentServiceDeps Deps() {
    AgentServiceDeps d;
    d.housekeeping = [this] { return housekeeping_; };
    d.start_supervisor = [this](std::shared_ptr<boot::StopQueue> q) {
      started_ = "supervisor";
      stop_ = q;
    };
    d.start_boot = [this](std::shared_ptr<boot::StopQueue> q) {
      started_ = "boot";
      stop_ = q;
    };
    d.sleep = [this](std::chrono::milliseconds ms) {
      // What the manager has been told before the pause.
      sleeps_.push_back({ms, statuses_.Size()});
    };
    return d;
  }

  // Empties the queue, oldest status first, so a second call would find nothing.
  std::vector<ServiceStatus> Drain() {
    std::vector<ServiceStatus> out;
    while (auto s = statuses_.TryTake()) out.push_back(*s);
    return out;
  }

  bool housekeeping_ = true;
  std::string started_;
  std::shared_ptr<boot::StopQueue> stop_;
  std::vector<std::pair<std::chrono::milliseconds, std::size_t>> sleeps_;
  RequestQueue requests_{16};
  // Nobody takes statuses while Execute runs, so the queue needs room for all that a test
  // provokes, five at the highest here.
  StatusQueue statuses_{16};
};

// Pause and continue produce no status. The five expected entries are start pending, running, the
// interrogated status twice, and stop pending.
TEST_F(AgentServiceTest, StateSequenceInterrogateAndStop) {
  const ServiceStatus current{svcstate::kRunning, 5, 0, 0};
  requests_.Put({svccmd::kPause, current});
  requests_.Put({svccmd::kInterrogate, current});
  requests_.Put({svccmd::kContinue, current});
  requests_.Put({svccmd::kStop, current});
  OstrelAgent2Service handler(Deps());
  auto result = handler.Execute({}, requests_, statuses_);
  EXPECT_EQ(result, std::make_pair(false, std::uint32_t{0}));
  EXPECT_EQ(started_, "supervisor");
  EXPECT_EQ(Drain(), (std::vector<ServiceStatus>{{svcstate::kStartPending, 0, 0, 0},
                                                 {svcstate::kRunning, 5, 0, 0},
                                                 current,
                                                 current,
                                                 {svcstate::kStopPending, 0, 0, 0}}));
  // The interrogate answers are 100 ms apart; stop pending follows one second after the stop.
  ASSERT_EQ(sleeps_.size(), 2u);
  // The 3 counts start pending, running and the first answer, so the pause lies between the two
  // answers. The 4 adds the second answer and shows that stop pending was not yet reported when
  // the one-second pause began.
  EXPECT_EQ(sleeps_[0], std::make_pair(std::chrono::milliseconds(100), std::size_t{3}));
  EXPECT_EQ(sleeps_[1], std::make_pair(std::chrono::milliseconds(1000), std::size_t{4}));
  ASSERT_TRUE(stop_);
  // Room for one lets the handler leave its signal although nothing is taking from the queue here.
  EXPECT_EQ(stop_->Capacity(), 1u);
  EXPECT_EQ(stop_->TryTake(), std::optional<bool>(true));
}

TEST_F(AgentServiceTest, ShutdownStopsTheBootWhenHousekeepingIsOff) {
  housekeeping_ = false;
  requests_.Put({svccmd::kShutdown, {}});
  OstrelAgent2Service handler(Deps());
  handler.Execute({}, requests_, statuses_);
  EXPECT_EQ(started_, "boot");
  EXPECT_EQ(stop_->TryTake(), std::optional<bool>(true));
  EXPECT_EQ(Drain().back().State, svcstate::kStopPending);
}

// A handler that returns at once, or the run's error.
class QuickHandler final : public ServiceHandler {
 public:
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>&, RequestQueue&,
                                         StatusQueue&) override {
    return {false, 0};
  }
};

TEST(RunService, DebugModeWritesConsoleLines) {
  for (std::string failure : {"", "boom"}) {
    std::string out;
    RunServiceDeps d;
    d.console_log = [&](const std::string& name) -> std::unique_ptr<ServiceLog> {
      return std::make_unique<ConsoleLog>(name, [&](const std::string& line) { out += line; });
    };
    // The expected lines can reach the output only through the console log, so debug mode has to
    // do without this one.
    d.open_event_log = [](const std::string&) -> Result<std::unique_ptr<ServiceLog>> {
      return Error("unused");
    };
    bool dispatched = false;
    d.dispatcher = [&](const std::string&, ServiceHandler&) {
      dispatched = true;
      return Error();
    };
    d.console_runner = [&](const std::string&, ServiceHandler& h) {
      RequestQueue rq(1);
      StatusQueue sq(1);
      h.Execute({}, rq, sq);
      // A run without an error closes the output with the stopped line; a failing one closes it
      // with an error line that carries the message, here boom.
      return Error(failure);
    };
    d.handler = [] { return std::make_unique<QuickHandler>(); };
    RunService("Ostrel Dazez", true, d);
    EXPECT_FALSE(dispatched);
    EXPECT_EQ(out, "Ostrel Dazez.info(1): Starting Ostrel Dazez service\n" +
                       (failure.empty() ? std::string("Ostrel Dazez.info(1): Ostrel Dazez service stopped\n")
                                        : "Ostrel Dazez.error(1): Ostrel Dazez service failed: boom\n"));
  }
}

// Service mode opens its event log before it dispatches, so the failed open ends the run and the
// dispatcher is not called.
TEST(RunService, ServiceModeWithoutItsLogRunsNothing) {
  RunServiceDeps d;
  d.open_event_log = [](const std::string&) -> Result<std::unique_ptr<ServiceLog>> {
    return Error("no source");
  };
  bool ran = false;
  d.dispatcher = [&](const std::string&, ServiceHandler&) {
    ran = true;
    return Error();
  };
  d.handler = [] { return std::make_unique<QuickHandler>(); };
  RunService("Ostrel Dazez", false, d);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostrel::service
