/*
 * Holds the count refusal and the blob prefix for DataOutputX. The prefix limits must agree with
 * BlobPrefixSize and SpanWriter, or measured lengths would be wrong.
 */
#include "lang/pack/sm_record_io.h"

namespace ostrel::smpack {

void RefuseCount(std::int64_t count) { throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(count)); }

void WriteBlobPrefix(DataOutputX& out, std::size_t len) {
  if (len == 0) {
    out.WriteByte(0);
  } else if (len <= 253) {
    out.WriteByte(static_cast<std::uint8_t>(len));
  } else if (len <= 65535) {
    // The values 254 and 255 mark longer forms, so a one-byte length ends at 253; a length of 300
    // takes three bytes.
    out.WriteByte(255).WriteShort(static_cast<std::int32_t>(len));
  } else {
    out.WriteByte(254).WriteInt(static_cast<std::int32_t>(len));
  }
}

}  // namespace ostrel::smpack
