#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_change_watch.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using Outcome = FileChangeWatch::Outcome;

// The agent's home holds other files that change all the time; they must not wake the
// configuration's loop. A file reached through a link is watched where it really is.
TEST(FileChangeWatchLinux, OtherFilesOfTheDirectoryDoNotEndTheWaitButTheLinkedFileDoes) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  const std::string target = elsewhere.File("managed.conf");
  testing::WriteFile(target, "license=old\n");
  const std::string file = dir.File("ostrel.conf");
  std::filesystem::create_symlink(target, file);
  FileChangeWatch watch;
  ASSERT_TRUE(watch.Watch(file));
  testing::WriteFile(dir.File("agent.log"), "a log line\n");
  EXPECT_EQ(watch.WaitForChange(std::stop_token(), std::chrono::milliseconds(300)), Outcome::kTimedOut);
  testing::WriteFile(target, "license=new\n");
  EXPECT_EQ(watch.WaitForChange(std::stop_token(), std::chrono::seconds(30)), Outcome::kChanged);
}

}  // namespace
}  // namespace ostrel::platform
