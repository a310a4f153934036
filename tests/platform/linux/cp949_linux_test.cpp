// Code page 949 through iconv: the byte values its table leaves unassigned.
#include <gtest/gtest.h>

#include "platform/cp949.h"

namespace ostrel::platform {
namespace {

TEST(Cp949Linux, AnUnassignedSingleByteIsReplaced) {
  // 0xFF starts no character in iconv's table (the Windows table maps it to U+F8F7).
  EXPECT_EQ(DecodeCp949("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace ostrel::platform
