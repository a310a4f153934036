// The child's output file against a writer that keeps it open for appending, as the child
// does for its whole life.
#include "agent/supervise/child_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "util/temp_dir.h"

namespace ostrel::supervise {
namespace {

using testing::ReadFile;
using testing::WriteFile;

TEST(ChildOutput, PastTheLimitTheOutputMovesAsideAndTheChildWritesOnAtTheStart) {
  testing::TempDir dir;
  const std::string path = dir.File("ostrel_infrad.fork.stdout.log");
  WriteFile(path + ".1", "an older copy\n");
  std::ofstream child(path, std::ios::binary | std::ios::app);
  child << std::string(100, 'x') << "\n" << std::flush;

  EXPECT_FALSE(BoundChildOutput(path, 200));
  EXPECT_EQ(ReadFile(path + ".1"), "an older copy\n");
  ASSERT_TRUE(BoundChildOutput(path, 50));
  EXPECT_EQ(ReadFile(path + ".1"), std::string(100, 'x') + "\n");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  // Appending: the next line lands at the new end, with no hole of the old length before it.
  child << "after the cut\n" << std::flush;
  EXPECT_EQ(ReadFile(path), "after the cut\n");
  EXPECT_FALSE(BoundChildOutput(path, 50));
}

TEST(ChildOutput, AMissingFileIsLeftAlone) {
  testing::TempDir dir;
  const std::string path = dir.File("ostrel_infrad.fork.stdout.log");
  EXPECT_FALSE(BoundChildOutput(path, 0));
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
}

}  // namespace
}  // namespace ostrel::supervise
