/*
 * Tests installing, removing, starting and controlling a service against a service manager held in
 * memory. Deps() builds the callbacks the code under test receives: connect hands out a
 * FakeManager, which hands out FakeHandles, and both work by reference on the fixture's one
 * FakeManagerState. A test therefore sets services and error texts before a call and reads the
 * effects from the same state afterwards. Time is faked too: clock_ moves only when the sleep
 * callback runs, so a ten-second timeout passes at once.
 */
#include "agent/service/service_control.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrel::service {
namespace {

using platform::ServiceStatus;
namespace svcstate = platform::svcstate;

// A service manager in memory: installed services with their state; each Query takes the
// next state from a script once the script is set.
struct FakeManagerState {
  std::map<std::string, platform::ServiceConfig> services;
  // Each text stays empty for success; once set, the matching call returns it as its error.
  std::string create_error, start_error, control_error, query_error, delete_error;
  // The state Control reports. The pending default makes a stop request go on to wait and query.
  std::uint32_t state_after_control = svcstate::kStopPending;
  // Needs at least one state before a Query that is meant to succeed.
  std::vector<std::uint32_t> query_states;  // the last repeats
  std::size_t queries = 0;
  // Start, Control and Delete are recorded, Query is not, so a test can compare the list without
  // counting polls.
  std::vector<std::string> calls;
};

class FakeHandle final : public platform::ServiceHandle {
 public:
  FakeHandle(FakeManagerState& s, std::string name) : s_(s), name_(std::move(name)) {}
  Error Start() override {
    s_.calls.push_back("start " + name_);
    return Error(s_.start_error);
  }
  Result<ServiceStatus> Control(std::uint32_t cmd) override {
    s_.calls.push_back("control " + std::to_string(cmd));
    if (!s_.control_error.empty()) return Error(s_.control_error);
    return ServiceStatus{s_.state_after_control, 0, 0, 0};
  }
  Result<ServiceStatus> Query() override {
    if (!s_.query_error.empty()) return Error(s_.query_error);
    // The index stops at the last entry: a script of three states is read as 0, 1, 2, 2 and so on.
    std::size_t i = std::min(s_.queries++, s_.query_states.size() - 1);
    return ServiceStatus{s_.query_states[i], 0, 0, 0};
  }
  Error Delete() override {
    s_.calls.push_back("delete " + name_);
    if (!s_.delete_error.empty()) return Error(s_.delete_error);
    // Reached only without delete_error, so a failed delete leaves the service installed.
    s_.services.erase(name_);
    return Error();
  }

 private:
  FakeManagerState& s_;
  std::string name_;
};

class FakeManager final : public platform::ServiceControlManager {
 public:
  explicit FakeManager(FakeManagerState& s) : s_(s) {}
  Result<std::unique_ptr<platform::ServiceHandle>> OpenService(const std::string& name) override {
    if (!s_.services.count(name))
      return Error("The specified service does not exist as an installed service.");
    return std::unique_ptr<platform::ServiceHandle>(std::make_unique<FakeHandle>(s_, name));
  }
  Result<std::unique_ptr<platform::ServiceHandle>> CreateService(
      const std::string& name, const platform::ServiceConfig& config) override {
    if (!s_.create_error.empty()) return Error(s_.create_error);
    // An existing entry would be overwritten without complaint, so the "already exists" error has
    // to come from InstallService itself.
    s_.services[name] = config;
    return std::unique_ptr<platform::ServiceHandle>(std::make_unique<FakeHandle>(s_, name));
  }

 private:
  FakeManagerState& s_;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read its error texts when called, so a text changed
  // after Deps() still takes effect.
  ServiceControlDeps Deps() {
    ServiceControlDeps d;
    d.connect = [this]() -> Result<std::unique_ptr<platform::ServiceControlManager>> {
      if (!connect_error_.empty()) return Error(connect_error_);
      return std::unique_ptr<platform::ServiceControlManager>(std::make_unique<FakeManager>(state_));
    };
    d.exe_path = [this]() -> Result<std::string> {
      if (!exe_error_.empty()) return Error(exe_error_);
      return std::string("/opt/ostrel/ostrel-agent");
    };
    // Setup and removal share source_error_; while it is empty, the Error counts as no error.
    d.setup_event_log_source = [this](const std::string&) { return Error(source_error_); };
    d.remove_event_log_source = [this](const std::string&) { return Error(source_error_); };
    d.now = [this] { return clock_; };
    d.sleep = [this](std::chrono::milliseconds ms) {
      sleeps_.push_back(ms);
      clock_ += ms;
    };
    return d;
  }

  FakeManagerState state_;
  std::string connect_error_, exe_error_, source_error_;
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(ServiceControlTest, InstallCreatesAnAutomaticService) {
  // An Error tests true when something failed, so ASSERT_FALSE demands success.
  ASSERT_FALSE(InstallService("Ostrel Dazez", "Monitor Server Health", Deps()));
  ASSERT_EQ(state_.services.count("Ostrel Dazez"), 1u);
  const auto& c = state_.services["Ostrel Dazez"];
  EXPECT_EQ(c.DisplayName, "Ostrel Dazez");
  EXPECT_EQ(c.Description, "Monitor Server Health");
  EXPECT_EQ(c.ExecutablePath, "/opt/ostrel/ostrel-agent");
  EXPECT_TRUE(c.AutomaticStart);
}

TEST_F(ServiceControlTest, InstallErrors) {
  // An empty config is enough, because OpenService looks only for the name.
  state_.services["Ostrel Dazez"] = {};
  EXPECT_EQ(InstallService("Ostrel Dazez", "d", Deps()).Message(), "service Ostrel Dazez already exists");

  // Without this the call would stop at the existing service and never reach the event log step.
  state_.services.clear();
  source_error_ = "access denied";
  EXPECT_EQ(InstallService("Ostrel Dazez", "d", Deps()).Message(),
            "SetupEventLogSource() failed: access denied");
  EXPECT_EQ(state_.services.count("Ostrel Dazez"), 0u);  // the new service is deleted again

  source_error_.clear();
  exe_error_ = "stat ./agent: no such file or directory";
  EXPECT_EQ(InstallService("Ostrel Dazez", "d", Deps()).Message(), exe_error_);
  exe_error_.clear();
  state_.create_error = "denied";
  EXPECT_EQ(InstallService("Ostrel Dazez", "d", Deps()).Message(), "denied");
}

TEST_F(ServiceControlTest, RemoveAndStartErrors) {
  EXPECT_EQ(RemoveService("Ostrel Dazez", Deps()).Message(), "service Ostrel Dazez is not installed");
  EXPECT_EQ(StartService("Ostrel Dazez", Deps()).Message(),
            "could not access service: The specified service does not exist as an installed service.");

  state_.services["Ostrel Dazez"] = {};
  state_.start_error = "already running";
  EXPECT_EQ(StartService("Ostrel Dazez", Deps()).Message(), "could not start service: already running");
  // The event log source fails but the service is deleted all the same, so this error does not
  // mean that it is still installed.
  source_error_ = "gone";
  EXPECT_EQ(RemoveService("Ostrel Dazez", Deps()).Message(), "RemoveEventLogSource() failed: gone");
  EXPECT_EQ(state_.services.count("Ostrel Dazez"), 0u);
  EXPECT_TRUE(sleeps_.empty());  // start does not wait for the running state
}

TEST_F(ServiceControlTest, StopWaitsFor300msStepsUntilStopped) {
  state_.services["Ostrel Dazez"] = {};
  // Control reports stop pending, then each query follows a sleep: pending, pending, stopped. That
  // makes three sleeps for three queries.
  state_.query_states = {svcstate::kStopPending, svcstate::kStopPending, svcstate::kStopped};
  EXPECT_FALSE(ControlService("Ostrel Dazez", 1, svcstate::kStopped, Deps()));
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(300)));
  EXPECT_EQ(state_.calls, std::vector<std::string>{"control 1"});
}

TEST_F(ServiceControlTest, StopGivesUpAfterTenSeconds) {
  state_.services["Ostrel Dazez"] = {};
  state_.query_states = {svcstate::kStopPending};
  EXPECT_EQ(ControlService("Ostrel Dazez", 1, svcstate::kStopped, Deps()).Message(),
            "timeout waiting for service to go to state=1");
  // Asked every 300 ms until the deadline lay in the past.
  EXPECT_EQ(sleeps_.size(), 34u);
}

TEST_F(ServiceControlTest, StopErrors) {
  state_.services["Ostrel Dazez"] = {};
  state_.control_error = "not accepted";
  EXPECT_EQ(ControlService("Ostrel Dazez", 1, 1, Deps()).Message(), "could not send control=1: not accepted");
  state_.control_error.clear();
  // query_states is still empty here, which works because Query returns this error before it
  // indexes the script.
  state_.query_error = "handle closed";
  EXPECT_EQ(ControlService("Ostrel Dazez", 1, 1, Deps()).Message(),
            "could not retrieve service status: handle closed");
  // query_error is still set, so a single query would make this call fail.
  state_.state_after_control = svcstate::kStopped;  // already there: no query at all
  EXPECT_FALSE(ControlService("Ostrel Dazez", 1, 1, Deps()));
  connect_error_ = "Access is denied.";
  EXPECT_EQ(ControlService("Ostrel Dazez", 1, 1, Deps()).Message(), "Access is denied.");
}

TEST_F(ServiceControlTest, FaultGivesNoError) {
  ServiceControlDeps d = Deps();
  // The exception does not leave StartService and the result reads as no error, so such a result
  // alone does not prove that the service started.
  d.connect = []() -> Result<std::unique_ptr<platform::ServiceControlManager>> {
    throw std::runtime_error("x");
  };
  EXPECT_FALSE(StartService("Ostrel Dazez", d));
}

}  // namespace
}  // namespace ostrel::service
