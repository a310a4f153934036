/*
 * Drives the process-wide agent event hand-off, in which an event goes to a sink if one is set and
 * otherwise waits in a bounded pending list. The fixture clears both sink and list around each
 * test, so no test sees another's events. Taking the pending events also empties the list.
 * Overflow and sink faults show up only in the error log, which the fixture points at a temporary
 * directory.
 */
#include "util/agent_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

class AgentEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetLogDirectory(dir_.path().string());
    SetAgentEventSink(nullptr);
    // The result is thrown away on purpose: events left over from earlier in the process would
    // upset the counts.
    TakePendingAgentEvents();
  }
  void TearDown() override {
    SetAgentEventSink(nullptr);
    TakePendingAgentEvents();
    log::SetLogDirectory("");
  }
  testing::TempDir dir_;
};

EventTags Tags(int i) { return {{"event", "LogFileError"}, {"logfile", "/var/log/app" + std::to_string(i)}}; }

TEST_F(AgentEventTest, QueuesAgentEventsWithTheirTagsAndFields) {
  AgentEventAsync(Tags(1), {{"error", std::string("permission denied")}, {"Size", std::int64_t{42}}});
  auto events = TakePendingAgentEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Category, "agent_event");
  EXPECT_EQ(events[0].Tags.at("logfile"), "/var/log/app1");
  EXPECT_EQ(std::get<std::string>(events[0].Fields.at("error")), "permission denied");
  EXPECT_EQ(std::get<std::int64_t>(events[0].Fields.at("Size")), 42);
  EXPECT_TRUE(TakePendingAgentEvents().empty());
}

TEST_F(AgentEventTest, ThePendingListIsBoundedAndDropsTheOldest) {
  const int total = static_cast<int>(kMaxPendingAgentEvents) + 5;
  for (int i = 0; i < total; ++i) AgentEventAsync(Tags(i), {});
  auto events = TakePendingAgentEvents();
  ASSERT_EQ(events.size(), kMaxPendingAgentEvents);
  // Five events more than the bound were queued, so numbers 0 to 4 are gone and app5 is now the
  // oldest.
  EXPECT_EQ(events.front().Tags.at("logfile"), "/var/log/app5");
  EXPECT_EQ(events.back().Tags.at("logfile"), "/var/log/app" + std::to_string(total - 1));

  std::string log_text = testing::ReadFile(dir_.File("error.log"));
  // The closing bracket matters in this search, since without it the text for 1000 would match as
  // well.
  EXPECT_EQ(log_text.find("[SendTagCountAsync Buffer Overflow Size: 100]"), std::string::npos);
  EXPECT_NE(log_text.find("[SendTagCountAsync Buffer Overflow Size: 101]"), std::string::npos);
  EXPECT_NE(log_text.find("[SendTagCountAsync Buffer Overflow Size: 1000]"), std::string::npos);
}

TEST_F(AgentEventTest, ASinkReceivesPendingAndLaterEventsInOrder) {
  AgentEventAsync(Tags(1), {});
  std::vector<std::string> seen;
  // The event for app1 was queued before there was a sink and must still arrive ahead of app2. The
  // lambda refers to a local list, so it must not be called once the body has ended.
  SetAgentEventSink([&](TagCountArgs e) { seen.push_back(e.Tags.at("logfile")); });
  AgentEventAsync(Tags(2), {});
  EXPECT_EQ(seen, (std::vector<std::string>{"/var/log/app1", "/var/log/app2"}));
  EXPECT_TRUE(TakePendingAgentEvents().empty());
}

TEST_F(AgentEventTest, AFaultingSinkDoesNotReachTheCaller) {
  SetAgentEventSink([](TagCountArgs) { throw std::runtime_error("queue closed"); });
  EXPECT_NO_THROW(AgentEventAsync(Tags(1), {}));
  EXPECT_NE(testing::ReadFile(dir_.File("error.log")).find(" queue closed\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
