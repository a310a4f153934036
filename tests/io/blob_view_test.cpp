#include <gtest/gtest.h>

#include "io/data_input.h"
#include "io/data_output.h"
#include "util/fault.h"

namespace ostrel {
namespace {

// The view reads exactly what a reader over a copy of the blob reads.
TEST(DataInputX, BlobViewReadsLikeTheBlobCopy) {
  const Bytes cases[] = {
      {0x00, 0x07},                          // empty blob
      {0x03, 0x01, 0x02, 0x03, 0x09},        // short form, bytes after it
      {0x05, 0x01, 0x02},                    // truncated: missing bytes read as zero
      {0xFF, 0x00, 0x02, 0xAA, 0xBB, 0x01},  // 16-bit length form
      {0xFE, 0x00, 0x00, 0x00, 0x01, 0x42},  // 32-bit length form
      {0x04},                                // length and nothing else
  };
  for (const Bytes& c : cases) {
    DataInputX a(c);
    DataInputX b(c);
    Bytes copy = a.ReadBlob();
    DataInputX from_copy(copy);
    DataInputX view = b.ReadBlobView();
    EXPECT_EQ(view.ReadLong(), from_copy.ReadLong());
    EXPECT_EQ(view.ReadByte(), from_copy.ReadByte());
    EXPECT_EQ(b.Offset(), a.Offset());
    EXPECT_EQ(b.ReadByte(), a.ReadByte());  // the outer readers stay in step
  }
  Bytes refused = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
  DataInputX in(refused);
  EXPECT_THROW(in.ReadBlobView(), Fault);
}

}  // namespace
}  // namespace ostrel
