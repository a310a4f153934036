#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::platform {
namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual int Corners() const = 0;
};
struct Square : Shape {
  int Corners() const override { return 4; }
};

// After the release the program runs on as before: code, constant data, virtual calls
// through relocated tables, and exceptions (unwind tables) all come back from the file.
TEST(CodePages, ProgramRunsOnAfterItsPagesAreReleased) {
  const std::uint64_t released = ReleaseProgramCodePages();
  EXPECT_GT(released, 0u);
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  EXPECT_EQ(shape->Corners(), 4);
  EXPECT_EQ(std::string("constant text").size(), 13u);
  try {
    throw std::runtime_error("unwound");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unwound");
  }
  EXPECT_EQ(ReleaseProgramCodePages(), released);  // again, the same ranges
}

}  // namespace
}  // namespace ostrel::platform
