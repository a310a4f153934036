/*
 * Checks how an event becomes a pack and how such packs reach the sender set with SetPackSender.
 * The event sink and the pack sender outlive a single test, so the sending test clears both before
 * it ends; the sender's lambda would otherwise keep a reference to a vector that is gone.
 */
#include "agent/data/agent_event_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/data/data_channels.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"

namespace ostrel::data {
namespace {

TEST(AgentEventPack, TagsAreTextsAndFieldsKeepTheirTypes) {
  TagCountArgs event{"agent_event",
                     {{"logfile", "/var/log/app.log"}, {"event", "LogFileSkipped"}},
                     {{"path", std::string("/var/log/app.log")},
                      {"lines", std::int64_t{1000}},
                      {"ratio", 0.5},
                      {"rotated", true}}};
  auto pack = AgentEventPack(event);
  EXPECT_EQ(pack->Category, "agent_event");
  EXPECT_EQ(pack->Tags->Get("logfile")->ToString(), "/var/log/app.log");
  EXPECT_EQ(pack->Tags->Get("event")->ToString(), "LogFileSkipped");
  // ToString() alone could hide a changed type, so the cast fails unless the field was stored as a
  // text value.
  EXPECT_NE(dynamic_cast<const TextValue*>(pack->Data->Get("path").get()), nullptr);
  EXPECT_EQ(pack->Data->Get("lines")->ToString(), "1000");
  EXPECT_NE(dynamic_cast<const DoubleValue*>(pack->Data->Get("ratio").get()), nullptr);
  auto* rotated = dynamic_cast<const BoolValue*>(pack->Data->Get("rotated").get());
  ASSERT_NE(rotated, nullptr);
  EXPECT_TRUE(rotated->Val);
}

TEST(AgentEventSending, EventsWaitingFromBeforeTheStartLeaveOnTheHiddenChannel) {
  std::vector<std::pair<std::uint8_t, std::string>> sent;
  SetPackSender([&](std::uint8_t flag, std::unique_ptr<Pack> pack) {
    // Packs of other types are passed over, so the count below covers event packs alone.
    if (auto* tc = dynamic_cast<TagCountPack*>(pack.get()))
      sent.emplace_back(flag, tc->Tags->Get("event")->ToString());
  });
  // Without a sink an event stays pending; taking what was left from before makes the two events
  // below the only ones counted.
  SetAgentEventSink(nullptr);
  TakePendingAgentEvents();
  AgentEventAsync({{"event", "LogFileDetected"}}, {});
  StartSendingAgentEvents();
  AgentEventAsync({{"event", "LogFileSkipped"}}, {});
  SetAgentEventSink(nullptr);
  SetPackSender(nullptr);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(kFlagHide, std::string("LogFileDetected")));
  EXPECT_EQ(sent[1], std::make_pair(kFlagHide, std::string("LogFileSkipped")));
}

}  // namespace
}  // namespace ostrel::data
