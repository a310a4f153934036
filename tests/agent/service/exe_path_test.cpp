/*
 * Checks how ExePath turns a program name into the path of a file, using real files in temporary
 * directories. One test changes the working directory of the whole process, so it restores it
 * right after each call, before an assertion can leave the test.
 */
#include "agent/service/exe_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/executable_path.h"
#include "util/temp_dir.h"

namespace ostrel::service {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

TEST(ExePath, ExistingFileDirectoryMissingAndExeProbe) {
  TempDir dir;
  WriteFile(dir.File("agent"), "x");
  WriteFile(dir.File("other.exe"), "x");
  EXPECT_EQ(ExePath(dir.File("agent")).Value(), dir.File("agent"));
  EXPECT_EQ(ExePath(dir.File("other")).Value(), dir.File("other.exe"));  // no extension: ".exe" is tried

  auto d = ExePath(dir.path().string());
  ASSERT_FALSE(d.Ok());
  EXPECT_EQ(d.Err().Message(), dir.path().string() + " is directory");
  auto m = ExePath(dir.File("missing.bin"));
  ASSERT_FALSE(m.Ok());
  // Searching at position 0 matches only the start of the message, which leaves open the reason
  // after the colon.
  EXPECT_EQ(m.Err().Message().rfind("stat " + dir.File("missing.bin") + ": ", 0), 0u);
}

TEST(ExePath, RelativePathIsMadeAbsoluteAndABareNameIsTheRunningProgramsDirectory) {
  TempDir dir;
  WriteFile(dir.File("agent"), "x");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto rel = ExePath("./agent");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(rel.Ok()) << rel.Err().Message();
  // On POSIX, absolute() keeps the dot element and paths compare element by element, so the result
  // must keep it too.
  EXPECT_EQ(std::filesystem::path(rel.Value()), std::filesystem::absolute(dir.path() / "./agent"));

  // Found through the search path: not the working directory's file of that name.
  std::filesystem::current_path(dir.path());
  auto bare = ExePath("ostrel-tests");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(bare.Ok()) << bare.Err().Message();
  EXPECT_EQ(bare.Value(), *platform::ExecutableDir() + "/ostrel-tests");
}

}  // namespace
}  // namespace ostrel::service
