// The performance map report: the first one, made at boot before the transport exists.
#include <gtest/gtest.h>

#include <vector>

#include "agent/boot/agent_info.h"
#include "agent/data/data_channels.h"
#include "lang/pack/tag_count_pack.h"
#include "util/safe_for.h"

namespace ostrel::boot {
namespace {

TEST(PerfMap, MapBuiltBeforeASenderExistsIsSentWithTheFirstSender) {
  data::SetPackSender(nullptr);
  ResetPerfMap();
  RecordPerf("bootloop", 1234);
  sendPerfMap();  // the boot's first configuration read: no transport yet
  std::vector<std::unique_ptr<Pack>> sent;
  data::SetPackSender([&](std::uint8_t, std::unique_ptr<Pack> pack) { sent.push_back(std::move(pack)); });
  sendPerfMap();
  data::SetPackSender(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  auto* pack = dynamic_cast<TagCountPack*>(sent[0].get());
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->Category, "server_perf_map");
  ASSERT_TRUE(pack->Data->Get("bootloop"));
  EXPECT_EQ(pack->Data->Get("bootloop")->ToString(), "1234");
}

}  // namespace
}  // namespace ostrel::boot
