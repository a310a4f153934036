#include "util/rotating_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  RotatingWriter Make(RotationSettings s) {
    return RotatingWriter(dir_.path(), "error", s, [this] { return now_; });
  }
  TempDir dir_;
  system_clock::time_point now_ = kT0;
};

TEST(RotatingWriterNames, BackupNameIsUtcWithMilliseconds) {
  EXPECT_EQ(RotatingWriter::BackupName("error", kT0), "error-2024-03-01T09-05-07.123.log");
  EXPECT_EQ(RotatingWriter::BackupTime("error", "error-2024-03-01T09-05-07.123.log"), kT0);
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
  ASSERT_FALSE(w.Write("abc"));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-03-01T09-05-08.123.log", "error.log"}));
  EXPECT_EQ(ReadFile(dir_.File("error-2024-03-01T09-05-08.123.log")), "1234567890");
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "abc");
}

TEST_F(RotatingWriterTest, KeepsOnlyTheNewestBackups) {
  auto w = Make({.max_bytes = 4, .max_backups = 2, .max_age_days = 0});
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
  auto w = Make({.max_bytes = 100, .max_backups = 0, .max_age_days = 37});
  ASSERT_FALSE(w.Write("line\n"));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-02-20T09-05-07.123.log",
                                                          "error-notes.log", "error.log", "other.log"}));
}

TEST_F(RotatingWriterTest, AppendsToAnExistingFileAndRotatesItWhenFull) {
  WriteFile(dir_.File("error.log"), "earlier\n");
  {
    auto w = Make({.max_bytes = 12, .max_backups = 2, .max_age_days = 0});
    ASSERT_FALSE(w.Write("one\n"));
  }
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "earlier\none\n");
  auto w = Make({.max_bytes = 12, .max_backups = 2, .max_age_days = 0});
  ASSERT_FALSE(w.Write("two\n"));
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "two\n");
  EXPECT_EQ(ReadFile(dir_.File("error-2024-03-01T09-05-07.123.log")), "earlier\none\n");
}

TEST_F(RotatingWriterTest, AWriteLargerThanTheLimitFails) {
  auto w = Make({.max_bytes = 8, .max_backups = 2, .max_age_days = 0});
  ASSERT_FALSE(w.Write("small"));
  Error err = w.Write("123456789");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write length 9 exceeds maximum file size 8");
  EXPECT_EQ(ReadFile(dir_.File("error.log")), "small");
}

TEST_F(RotatingWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  auto w = Make({.max_bytes = 2, .max_backups = 5, .max_age_days = 0});
  for (const char* text : {"ab", "cd", "ef"}) ASSERT_FALSE(w.Write(text));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"error-2024-03-01T09-05-07.123.log",
                                                          "error-2024-03-01T09-05-07.124.log", "error.log"}));
}

}  // namespace
}  // namespace ostrel
