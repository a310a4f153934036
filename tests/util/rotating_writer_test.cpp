/*
 * Exercises RotatingWriter on real files with a clock the tests control. A write that would push
 * error.log past max_bytes first renames it to a backup named after the current time, then starts
 * a new file; old backups are removed by number and by age. The later tests let two writers share
 * one log, as two processes would, and check that neither loses the other's lines.
 */
#include "util/rotating_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// 2024-03-01 09:05:07.123 UTC
const system_clock::time_point kT0 =
    sys_days{year{2024} / March / 1} + hours{9} + minutes{5} + seconds{7} + milliseconds{123};

// A directory is listed in no fixed order, so the names are sorted before they are compared.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  // The clock reads now_ at the time of the call, so a test moves time forward by changing the
  // member. The writer refers to the fixture and must not outlive it.
  RotatingWriter Make(RotationSettings s) {
    return RotatingWriter(dir_.path(), "error", s, [this] { return now_; });
  }
  TempDir dir_;
  system_clock::time_point now_ = kT0;
};

TEST(RotatingWriterNames, BackupNameIsUtcWithMilliseconds) {
  EXPECT_EQ(RotatingWriter::BackupName("error", kT0), "error-2024-03-01T09-05-07.123.log");
  EXPECT_EQ(RotatingWriter::BackupTime("error", "error-2024-03-01T09-05-07.123.log"), kT0);
  // Names that miss the form by one detail: no time, no milliseconds, another prefix, a date that
  // does not exist (30 February) and another extension.
  for (const char* other : {"error.log", "error-2024-03-01T09-05-07.log", "other-2024-03-01T09-05-07.123.log",
                            "error-2024-02-30T09-05-07.123.log", "error-2024-03-01T09-05-07.123.txt"}) {
    EXPECT_FALSE(RotatingWriter::BackupTime("error", other)) << other;
  }
}

TEST_F(RotatingWriterTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  auto w = Make({.max_bytes = 10, .max_backups = 5, .max_age_days = 0});
  ASSERT_FALSE(w.Write("12345"));
  ASSERT_FALSE(w.Write("67890"));  // exactly at the limit: no rotation yet
  now_ += seconds(1);
  // 10 bytes are there and 3 more would make 13, so the file is rotated first. The backup carries
  // the time of the rotation, second 08, not that of its first line.
  ASSERT_FALSE(w.Write("abc"));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-03-01T09-05-08.123.log", "error.log"}));
  EXPECT_EQ(ReadFile(dir_.File("error-2024-03-01T09-05-08.123.log")), "1234567890");
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "abc");
}

TEST_F(RotatingWriterTest, KeepsOnlyTheNewestBackups) {
  auto w = Make({.max_bytes = 4, .max_backups = 2, .max_age_days = 0});
  // Each write fills the file, so the second to fifth writes rotate, at seconds 08 to 11. With two
  // backups allowed, 10 and 11 remain.
  for (int i = 0; i < 5; ++i) {
    now_ = kT0 + seconds(i);
    ASSERT_FALSE(w.Write("abcd"));
  }
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-03-01T09-05-10.123.log",
                                                          "error-2024-03-01T09-05-11.123.log", "error.log"}));
}

TEST_F(RotatingWriterTest, RemovesBackupsOlderThanTheAgeLimitAndLeavesOtherFiles) {
  // Backups left by earlier runs: 40 and 10 days old, plus unrelated files.
  WriteFile(dir_.File(RotatingWriter::BackupName("error", kT0 - days(40))), "old");
  WriteFile(dir_.File(RotatingWriter::BackupName("error", kT0 - days(10))), "recent");
  WriteFile(dir_.File("error-notes.log"), "keep");
  WriteFile(dir_.File("other.log"), "keep");
  // A max_backups of 0 sets no limit on their number, so only the age decides: 40 days is past 37,
  // 10 days is not.
  auto w = Make({.max_bytes = 100, .max_backups = 0, .max_age_days = 37});
  // The first write already clears old backups, although nothing is rotated here.
  ASSERT_FALSE(w.Write("line\n"));
  // "error-notes.log" shares the prefix but holds no time, so it does not count as a backup.
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-02-20T09-05-07.123.log",
                                                          "error-notes.log", "error.log", "other.log"}));
}

TEST_F(RotatingWriterTest, AppendsToAnExistingFileAndRotatesItWhenFull) {
  WriteFile(dir_.File("error.log"), "earlier\n");
  {
    auto w = Make({.max_bytes = 12, .max_backups = 2, .max_age_days = 0});
    // The 8 bytes already there and these 4 make exactly 12, which is still allowed.
    ASSERT_FALSE(w.Write("one\n"));
  }
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "earlier\none\n");
  auto w = Make({.max_bytes = 12, .max_backups = 2, .max_age_days = 0});
  // A new writer has to count what the file already holds; starting from zero, it would append
  // here instead of rotating.
  ASSERT_FALSE(w.Write("two\n"));
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "two\n");
  EXPECT_EQ(ReadFile(dir_.File("error-2024-03-01T09-05-07.123.log")), "earlier\none\n");
}

TEST_F(RotatingWriterTest, AWriteLargerThanTheLimitFails) {
  auto w = Make({.max_bytes = 8, .max_backups = 2, .max_age_days = 0});
  ASSERT_FALSE(w.Write("small"));
  // 9 bytes would not fit even into an empty file, so the write is refused and the existing file
  // keeps its content.
  Error err = w.Write("123456789");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write length 9 exceeds maximum file size 8");
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "small");
}

TEST_F(RotatingWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  auto w = Make({.max_bytes = 2, .max_backups = 5, .max_age_days = 0});
  // The clock stands still, so both rotations want the name ending in .123. The second takes the
  // next millisecond, .124, instead of overwriting the first backup.
  for (const char* text : {"ab", "cd", "ef"}) ASSERT_FALSE(w.Write(text));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-03-01T09-05-07.123.log",
                                                          "error-2024-03-01T09-05-07.124.log", "error.log"}));
}

// The supervisor and its child write one log through writers of their own.
TEST_F(RotatingWriterTest, TwoWritersOfOneFileKeepEachOthersLines) {
  auto a = Make({.max_bytes = 1000, .max_backups = 2, .max_age_days = 0});
  auto b = Make({.max_bytes = 1000, .max_backups = 2, .max_age_days = 0});
  // Both writers append at the current end of the file, so neither overwrites what the other wrote
  // in between.
  ASSERT_FALSE(a.Write("a1\n"));
  ASSERT_FALSE(b.Write("b1\n"));
  ASSERT_FALSE(a.Write("a2\n"));
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "a1\nb1\na2\n");
}

TEST_F(RotatingWriterTest, AWriterFollowsTheNameAfterTheOtherRotatedTheFile) {
  auto a = Make({.max_bytes = 8, .max_backups = 5, .max_age_days = 0});
  auto b = Make({.max_bytes = 8, .max_backups = 5, .max_age_days = 0});
  ASSERT_FALSE(a.Write("a1\n"));
  ASSERT_FALSE(b.Write("b1\n"));
  ASSERT_FALSE(b.Write("b2\n"));  // rotates
  // The file that a first wrote to is now the backup. The writer has to notice that error.log is a
  // different file and open that one, or "a2" would end up behind "b1".
  ASSERT_FALSE(a.Write("a2\n"));
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "b2\na2\n");
  EXPECT_EQ(ReadFile(dir_.File("error-2024-03-01T09-05-07.123.log")), "a1\nb1\n");
}

// Two writers at full speed, each rotating: no line is lost or split, none lands in a
// file past the limit.
TEST(RotatingWriterShared, TwoBusyWritersRotatingOneLogLoseNoLine) {
  TempDir dir;
  // Atomic because the clock is called from both writer threads.
  std::atomic<std::int64_t> tick{0};
  // Every call a later millisecond, so that backups never collide.
  auto clock = [&] { return kT0 + milliseconds(tick.fetch_add(1)); };
  // No limit on number or age, because a removed backup would take its lines with it and spoil the
  // count below.
  RotationSettings s{.max_bytes = 200, .max_backups = 0, .max_age_days = 0};
  constexpr int kLines = 400;
  auto run = [&](char who) {
    RotatingWriter w(dir.path(), "error", s, clock);
    for (int i = 0; i < kLines; ++i) {
      std::string line(1, who);
      line += std::to_string(i);
      line += '\n';
      Error err = w.Write(line);
      // A failed ASSERT leaves only this lambda, ending one thread's loop; the test still goes on
      // to both joins.
      ASSERT_FALSE(err) << err.Message();
    }
  };
  std::thread first(run, 'a');
  std::thread second(run, 'b');
  first.join();
  second.join();
  std::vector<std::string> lines;
  for (const auto& name : Names(dir.path())) {
    std::string text = ReadFile(dir.File(name));
    EXPECT_LE(text.size(), 200u) << name;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The order in which the two threads' lines mix is not fixed, so both lists are sorted as text.
  // Equal lists then mean that the 800 lines are there once each and unbroken.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (char who : {'a', 'b'})
    for (int i = 0; i < kLines; ++i) {
      expected.emplace_back(1, who);
      expected.back() += std::to_string(i);
    }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ostrel
