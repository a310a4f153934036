// Re-anchoring a Windows event log mark that the log moved away from: overwritten
// records, a cleared log, an empty log, and the 32-bit counter's wrap.
#include "platform/event_record_range.h"
#include "platform/event_log_type.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

// The newest record is oldest + count - 1 in 32-bit arithmetic: 100 + 5 - 1 = 104, and 0xFFFFFFFE
// + 4 wraps to 2. Zero for both is the exception to that sum.
TEST(EventRecordRange, NewestOfAnEmptyLogLetsItsFirstRecordBeNew) {
  EXPECT_EQ(NewestRecordOf(0, 0), 0u);  // never 0xFFFFFFFF: record 1 is read when it comes
  EXPECT_EQ(AnchorMark(NewestRecordOf(0, 0), 1, 1).after, 0u);
  EXPECT_EQ(AnchorMark(NewestRecordOf(0, 0), 1, 1).lost, 0u);
  EXPECT_EQ(NewestRecordOf(40, 0), 39u);
  EXPECT_EQ(NewestRecordOf(100, 5), 104u);
  EXPECT_EQ(NewestRecordOf(0xFFFFFFFEu, 5), 2u);  // wraps with the counter
}

// A mark is the last record already read, so marks from oldest - 1 to the newest stay: 99 to 109
// for ten records from 100. An older mark moves to oldest - 1 and the skipped records are counted:
// from 80, records 81 to 99 are lost, 19 in all. A mark past the newest means a cleared log, which
// starts again without a loss count.
TEST(EventRecordRange, MarkOutsideTheLogsRangeStartsAgainAtItsOldestRecord) {
  struct Case {
    const char* what;
    // An empty log can still have a nonzero oldest: with 40 and count 0, mark 39 is oldest - 1 and
    // stays.
    std::uint32_t after, oldest, count;
    std::uint32_t want_after, want_lost;
    bool want_cleared;
  };
  const Case cases[] = {
      {"inside", 105, 100, 10, 105, 0, false},
      {"at the newest", 109, 100, 10, 109, 0, false},
      {"just before the oldest", 99, 100, 10, 99, 0, false},
      {"overwritten while lagging", 80, 100, 10, 99, 19, false},
      {"cleared, new records from 1", 500, 1, 3, 0, 0, true},
      {"cleared and empty", 500, 0, 0, 0, 0, true},
      {"empty at first sight", 0, 0, 0, 0, 0, false},
      {"unchanged empty log", 39, 40, 0, 39, 0, false},
      {"wrap: mark before it, range across it", 0xFFFFFFF0u, 0xFFFFFFF0u, 40, 0xFFFFFFF0u, 0, false},
      {"wrap: mark after it", 5, 0xFFFFFFF0u, 40, 5, 0, false},
      {"wrap: overwritten across it", 0xFFFFFFF0u, 3, 10, 2, 18, false},
  };
  for (const auto& c : cases) {
    RecordAnchor a = AnchorMark(c.after, c.oldest, c.count);
    EXPECT_EQ(a.after, c.want_after) << c.what;
    EXPECT_EQ(a.lost, c.want_lost) << c.what;
    EXPECT_EQ(a.cleared, c.want_cleared) << c.what;
  }
}

// A plain unsigned comparison would put 3 before 0xFFFFFFF0; by the counter it comes 19 records
// later.
TEST(EventRecordRange, RecordOrderFollowsTheCounterAcrossItsWrap) {
  EXPECT_TRUE(RecordIsAfter(2, 1));
  EXPECT_FALSE(RecordIsAfter(1, 1));
  EXPECT_TRUE(RecordIsAfter(0, 0xFFFFFFFFu));
  EXPECT_TRUE(RecordIsAfter(3, 0xFFFFFFF0u));
  EXPECT_FALSE(RecordIsAfter(0xFFFFFFF0u, 3));
  // The difference is taken modulo 2^32, and a second record that lies before the first gives 0,
  // not a huge count.
  EXPECT_EQ(RecordsAfter(0xFFFFFFF0u, 3), 19u);
  EXPECT_EQ(RecordsAfter(10, 5), 0u);
}

TEST(EventLogType, RecordTypesBecomeTheManagementClassesNumbers) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0x0000, 3},  // EVENTLOG_SUCCESS: information, not "no type"
      {0x0001, 1}, {0x0002, 2}, {0x0004, 3}, {0x0008, 4}, {0x0010, 5}, {0x0020, 0},
  };
  for (const auto& [log_type, want] : cases) EXPECT_EQ(EventTypeOfLogType(log_type), want) << log_type;
}

}  // namespace
}  // namespace ostrel::platform
