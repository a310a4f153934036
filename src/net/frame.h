// The frame in which every message travels between the agent and the
// collection server, in both directions. All integers big-endian:
//
//   offset  size  field
//        0     1  lead byte: 1 when written; ignored when read
//        1     1  code
//        2     8  project code (signed)
//       10     4  agent id (signed)
//       14     4  transfer key (signed)
//       18     4  body length n (signed)
//       22     n  body
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/bytes.h"
#include "util/result.h"

namespace ostrel::net {

inline constexpr std::size_t kFrameHeaderSize = 22;
// Largest body a regular frame may announce (8 MiB).
inline constexpr std::int32_t kMaxFrameBody = 8 * 1024 * 1024;

namespace framecode {
inline constexpr std::uint8_t kPlain = 0;        // pack, not protected
inline constexpr std::uint8_t kHide = 1;         // pack scrambled with the session hide key
inline constexpr std::uint8_t kSecure = 2;       // pack enciphered with the session cipher
inline constexpr std::uint8_t kTimeSync = 0xFE;  // time synchronisation request / reply
inline constexpr std::uint8_t kHello128 = 0xFF;  // handshake hello at cypher level 128
inline constexpr std::uint8_t kHello = 0xFD;     // handshake hello at any other level
}  // namespace framecode

struct FrameHeader {
  std::uint8_t Lead = 1;
  std::uint8_t Code = 0;
  std::int64_t Pcode = 0;
  std::int32_t Oid = 0;
  std::int32_t TransferKey = 0;
  std::int32_t Length = 0;  // body length as announced; may be negative on input
};

struct Frame {
  FrameHeader Header;
  Bytes Body;
};

// Writes the 22 header bytes to `out`.
void EncodeFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderSize> out);
// Reads the 22 header bytes as they stand (no check of the length field).
FrameHeader DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> in);
// The header at the start of `in`; "EOF" when fewer than 22 bytes are there.
Result<FrameHeader> DecodeFrameHeader(std::span<const std::uint8_t> in);

// One whole frame: lead byte 1, the given fields, the body's length and the body.
Bytes EncodeFrame(std::uint8_t code, std::int64_t pcode, std::int32_t oid, std::int32_t transferKey,
                  std::span<const std::uint8_t> body);

// The frame at the start of `in` (bytes after it are left alone; see
// FrameSize). A body length that is negative or above `maxBody` fails with
// "ReadIntBytesLimit max reached " and allocates nothing; a short input fails
// with "EOF".
Result<Frame> DecodeFrame(std::span<const std::uint8_t> in, std::int32_t maxBody = kMaxFrameBody);
// Bytes one frame takes on the wire.
inline std::size_t FrameSize(const Frame& frame) { return kFrameHeaderSize + frame.Body.size(); }

// Time synchronisation bodies. Request: the agent's clock as one 8-byte
// integer. Reply: two 8-byte integers, the second the server's clock (the
// first is not used). Missing bytes read as zeros.
Bytes TimeSyncRequestBody(std::int64_t now);
std::int64_t ReadTimeSyncRequest(std::span<const std::uint8_t> body);
Bytes TimeSyncReplyBody(std::int64_t requestTime, std::int64_t serverTime);
std::int64_t ReadTimeSyncReply(std::span<const std::uint8_t> body);

}  // namespace ostrel::net
