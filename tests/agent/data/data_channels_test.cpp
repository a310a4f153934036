#include "agent/data/data_channels.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/text_pack.h"

namespace ostrel::data {
namespace {

// Captures what the data channels hand to the transport.
class CapturedSends {
 public:
  CapturedSends() {
    SetTextFlushInterval(std::chrono::hours(1));  // flushes only when the test says so
    SetPackSender([this](std::uint8_t flag, std::unique_ptr<Pack> pack) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(flag, std::move(pack));
    });
    FlushHashTexts();  // start from an empty collector
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  ~CapturedSends() { SetPackSender(nullptr); }

  int SentRecords() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [flag, pack] : sent_)
      if (auto* texts = dynamic_cast<TextPack*>(pack.get())) n += static_cast<int>(texts->records.size());
    return n;
  }

  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> Take() {
    std::lock_guard lock(mutex_);
    return std::move(sent_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> sent_;
};

// Long command lines can add up past the 8 MiB frame limit the server enforces: a flush
// leaves in several packs, each under it, with the records in order.
TEST(DataChannels, FlushSplitsTextsIntoPacksUnderTheFrameLimit) {
  CapturedSends sends;
  const std::string three_mib(3 * 1024 * 1024, 'x');
  for (int i = 0; i < 5; ++i) SendHashText(27, i, three_mib);
  SendHashText(27, 99, std::string(9 * 1024 * 1024, 'y'));  // can never be sent: dropped
  SendHashText(27, 5, "short");
  FlushHashTexts();
  auto sent = sends.Take();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::int32_t> hashes;
  for (auto& [flag, pack] : sent) {
    EXPECT_EQ(flag, kFlagSecure);
    EXPECT_LT(ToBytesPack(*pack).size(), 8u * 1024 * 1024);
    for (auto& rec : dynamic_cast<TextPack&>(*pack).records) hashes.push_back(rec.Hash);
  }
  EXPECT_EQ(hashes, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(DataChannels, ModesSelectTheFlag) {
  CapturedSends sends;
  SendSecure(std::make_unique<ParamPack>());
  SendHide(std::make_unique<ParamPack>());
  auto sent = sends.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, kFlagSecure);
  EXPECT_EQ(sent[1].first, kFlagHide);
}

TEST(DataChannels, TextsQueuedInOneSecondLeaveAsOneSecurePackWithDuplicatesKept) {
  CapturedSends sends;
  SendHashText(26, 7, "proc");
  SendHashText(26, 7, "proc");
  SendHashText(21, 9, "/");
  FlushHashTexts();
  FlushHashTexts();  // nothing queued: no pack
  auto sent = sends.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, kFlagSecure);
  auto* texts = dynamic_cast<TextPack*>(sent[0].second.get());
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->records, (std::vector<TextRec>{{26, 7, "proc"}, {26, 7, "proc"}, {21, 9, "/"}}));
}

// The flush task sleeps while nothing is queued: a record put after a quiet spell still
// wakes it and leaves one interval later.
TEST(DataChannels, RecordPutAfterAQuietSpellLeavesWithinTheInterval) {
  CapturedSends sends;
  SetTextFlushInterval(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sends.SentRecords(), 0);
  SendHashText(26, 8, "quiet");
  for (int i = 0; i < 500 && sends.SentRecords() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sends.SentRecords(), 1);
  SetTextFlushInterval(std::chrono::hours(1));
}

TEST(DataChannels, BurstBeyondTheQueueWaitsAndLeavesInOrder) {
  CapturedSends sends;
  constexpr int kRecords = 6000;
  std::atomic<int> queued{0};
  std::jthread producer([&] {
    for (int i = 0; i < kRecords; ++i) {
      SendHashText(27, i, "cmd");
      ++queued;
    }
  });
  while (queued < 5120) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The producer waits at the capacity: it got past 5120 only by what a flush took.
  int queued_now = queued.load();
  EXPECT_LE(queued_now, 5120 + sends.SentRecords());
  while (queued < kRecords) FlushHashTexts();
  producer.join();
  FlushHashTexts();
  std::int32_t next = 0;
  auto sent = sends.Take();
  EXPECT_GE(sent.size(), 2u);
  for (auto& [flag, pack] : sent) {
    for (const auto& rec : dynamic_cast<TextPack&>(*pack).records) EXPECT_EQ(rec.Hash, next++);
  }
  EXPECT_EQ(next, kRecords);
}

}  // namespace
}  // namespace ostrel::data
