/*
 * Runs the ping and extra-info tasks directly, without a manager, and checks what they return and
 * send. Both draw on the process-wide security master, which the fixture fills with known values.
 * Ping data comes back as a pack, while the agent's name goes out through the queued text channel,
 * so the tests flush that queue before looking.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "agent/counter/task_extra_info.h"
#include "agent/counter/task_ping.h"
#include "agent/data/data_channels.h"
#include "lang/pack/sm_ping_pack.h"
#include "lang/pack/text_pack.h"
#include "platform/processor_count.h"
#include "security/security_master.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

class SmallTasksTest : public ::testing::Test {
 protected:
  SmallTasksTest() {
    // An hour keeps the timed flush out of the way, so texts arrive when a test asks for them.
    data::SetTextFlushInterval(std::chrono::hours(1));
    data::SetPackSender([this](std::uint8_t, std::unique_ptr<Pack> pack) {
      std::lock_guard lock(mutex_);
      sent_.push_back(std::move(pack));
    });
    auto& m = secure::GetSecurityMaster();
    m.PCODE = 9;
    // Zero stands for an agent id not yet known.
    m.OID = 0;
    m.IP = 0x0A000001;
    m.ONAME.Store("web-01");
  }
  ~SmallTasksTest() override {
    data::SetPackSender(nullptr);
    SetOnOffLookup({});
  }
  std::vector<TextRec> FlushedTexts() {
    data::FlushHashTexts();
    std::lock_guard lock(mutex_);
    std::vector<TextRec> out;
    for (auto& p : sent_)
      if (auto* t = dynamic_cast<TextPack*>(p.get()))
        out.insert(out.end(), t->records.begin(), t->records.end());
    // Cleared so that the next call shows only what was sent after this one.
    sent_.clear();
    return out;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Pack>> sent_;
};

TEST_F(SmallTasksTest, PingCarriesTheSecurityMasterAndTheProcessorCount) {
  secure::GetSecurityMaster().OID = 31;
  TaskPing task;
  EXPECT_EQ(task.interval(), 5);
  auto pack = task.process(2, 1, 2, 1'700'000'000'000);
  auto* ping = dynamic_cast<SMPingPack*>(pack.get());
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->Pcode, 9);  // from the security master, not the arguments
  EXPECT_EQ(ping->Oid, 31);
  EXPECT_EQ(ping->IP, 0x0A000001);
  EXPECT_EQ(ping->Time, 1'700'000'000'000);
  EXPECT_EQ(ping->OS, 2);
  EXPECT_EQ(ping->Core, platform::HostProcessorCount());
  EXPECT_GE(ping->Core, 1);

  // Switched off, the task returns null instead of a pack.
  SetOnOffLookup({{"taskping", false}});
  EXPECT_EQ(task.process(2, 1, 2, 3), nullptr);
  task.overrideInterval(9);
  EXPECT_EQ(task.interval(), 9);
}

TEST_F(SmallTasksTest, ExtraInfoSendsTheNameOnceTheAgentIdIsKnown) {
  TaskExtraINFO task;
  EXPECT_EQ(task.process(2, 9, 0, 0), nullptr);
  EXPECT_TRUE(FlushedTexts().empty());
  EXPECT_EQ(task.interval(), 5);

  secure::GetSecurityMaster().OID = 4242;
  EXPECT_EQ(task.process(2, 9, 4242, 0), nullptr);
  // The record's hash field holds the agent id itself, not a hash of the name.
  EXPECT_EQ(FlushedTexts(), (std::vector<TextRec>{{13, 4242, "web-01"}}));
  EXPECT_TRUE(task.firstSent);
  // The short interval of 5 lasts until the name has gone out once; an override then replaces the
  // 300 too.
  EXPECT_EQ(task.interval(), 300);
  task.process(2, 9, 4242, 0);
  EXPECT_EQ(FlushedTexts().size(), 1u);  // sent on every run
  task.overrideInterval(30);
  EXPECT_EQ(task.interval(), 30);
}

}  // namespace
}  // namespace ostrel::counter
