// The files of one process.
#include "platform/linux/process_files_parse.h"

#include <gtest/gtest.h>

#include "platform/linux/fixture.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;

TEST(ProcessFilesParse, StatWithParenthesesInTheName) {
  auto s = ParseProcessStat(Fixture("process_stat.txt"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->pid, 4242);
  // The name may itself hold spaces and parentheses, so it ends at the last ")". Stopping at the
  // first would give "my (odd" and shift every field after it.
  EXPECT_EQ(s->comm, "my (odd) proc");
  EXPECT_EQ(s->state, 'S');
  EXPECT_EQ(s->ppid, 1);
  EXPECT_EQ(s->utime, 250u);
  EXPECT_EQ(s->stime, 125u);
  EXPECT_EQ(s->starttime, 306730u);
  EXPECT_EQ(s->rss_pages, 1024);
}

TEST(ProcessFilesParse, TruncatedOrForeignStatIsNothing) {
  EXPECT_FALSE(ParseProcessStat("").has_value());
  // The name and state are well formed here, but the line ends before the time fields, so the
  // whole result is empty and not partly filled.
  EXPECT_FALSE(ParseProcessStat("12 (sh) S 1 2 3").has_value());
  EXPECT_FALSE(ParseProcessStat("no parentheses at all").has_value());
}

TEST(ProcessFilesParse, RealUidOfStatus) {
  EXPECT_EQ(ParseStatusUid(Fixture("process_status.txt")), 1000u);
  EXPECT_FALSE(ParseStatusUid("Name:\tx\n").has_value());
}

TEST(ProcessFilesParse, TransferCounts) {
  auto io = ParseProcessIo(Fixture("process_io.txt"));
  EXPECT_EQ(io.rchar, 123456789u);
  EXPECT_EQ(io.wchar, 987654u);
}

TEST(ProcessFilesParse, CommandLineJoinedBySpaces) {
  EXPECT_EQ(JoinCmdline(Fixture("process_cmdline.bin")), "python3 -m http.server");
  EXPECT_EQ(JoinCmdline(""), "");
  // The explicit length keeps the embedded NULs, at which a plain literal would end. The empty
  // middle argument leaves two spaces, and the closing NUL adds none.
  EXPECT_EQ(JoinCmdline(std::string("a\0\0b\0", 5)), "a  b");
}

}  // namespace
}  // namespace ostrel::platform::procfs
