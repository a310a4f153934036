/*
 * Writes heap profiles to real files, one that can be opened and one that cannot, and calls the
 * heap queries once.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

TEST(Heap, ProfileIsWrittenAndAnUnopenableFileIsTheOnlyError) {
  ostrel::testing::TempDir dir;
  const std::string path = dir.File("1.dump");
  ostrel::testing::WriteFile(path, std::string(100000, 'x'));  // rewritten from its start
  EXPECT_FALSE(WriteHeapProfile(path));
  std::string text = ostrel::testing::ReadFile(path);
  EXPECT_FALSE(text.empty());
  EXPECT_LT(text.size(), 100000u);
  EXPECT_NE(text.find("<malloc"), std::string::npos);

  // The parent directory does not exist, so the open fails; the message must name the path.
  Error err = WriteHeapProfile(dir.File("missing/2.dump"));
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("missing/2.dump"), std::string::npos);
}

// No amount is checked, as it depends on the allocator's state.
TEST(Heap, InUseAndReleaseAnswer) {
  EXPECT_TRUE(HeapBytesInUse().Ok());
  ReleaseFreeHeap();
}

}  // namespace
}  // namespace ostrel::platform
