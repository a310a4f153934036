/*
 * Packs and unpacks the fixed 22-byte header and the body behind it, and the small time
 * synchronisation bodies. Header fields are placed by explicit offsets, so EncodeFrameHeader and
 * DecodeFrameHeader must change together. The span and frame decoders build on the fixed-size one,
 * adding the checks of input size and announced length that it leaves out.
 */
#include "net/frame.h"

#include <algorithm>
#include <limits>

#include "io/data_input.h"
#include "io/data_output.h"
#include "util/fault.h"

namespace ostrel::net {
namespace {

// Fills from the last byte backwards, taking the low byte each time: 258 at width 4 becomes 00 00
// 01 02. Bits above the width are dropped.
void PutBE(std::uint8_t* out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// The inverse of PutBE: each step moves the earlier bytes up by eight bits, so 00 00 01 02 gives 1
// * 256 + 2 = 258.
std::uint64_t GetBE(const std::uint8_t* in, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | in[i];
  return v;
}

}  // namespace

void EncodeFrameHeader(const FrameHeader& h, std::span<std::uint8_t, kFrameHeaderSize> out) {
  std::uint8_t* p = out.data();
  p[0] = h.Lead;
  p[1] = h.Code;
  PutBE(p + 2, static_cast<std::uint64_t>(h.Pcode), 8);
  PutBE(p + 10, static_cast<std::uint32_t>(h.Oid), 4);
  PutBE(p + 14, static_cast<std::uint32_t>(h.TransferKey), 4);
  PutBE(p + 18, static_cast<std::uint32_t>(h.Length), 4);
}

FrameHeader DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> in) {
  const std::uint8_t* p = in.data();
  FrameHeader h;
  h.Lead = p[0];
  h.Code = p[1];
  h.Pcode = static_cast<std::int64_t>(GetBE(p + 2, 8));
  // Narrowed to 32 bits before turning signed, so that FF FF FF FF comes back as -1 and not as
  // 4294967295.
  h.Oid = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBE(p + 10, 4)));
  h.TransferKey = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBE(p + 14, 4)));
  h.Length = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBE(p + 18, 4)));
  return h;
}

Result<FrameHeader> DecodeFrameHeader(std::span<const std::uint8_t> in) {
  if (in.size() < kFrameHeaderSize) return Error("EOF");
  return DecodeFrameHeader(in.first<kFrameHeaderSize>());
}

Bytes EncodeFrame(std::uint8_t code, std::int64_t pcode, std::int32_t oid, std::int32_t transferKey,
                  std::span<const std::uint8_t> body) {
  // The length field is a signed 32-bit integer; a larger body would wrap to a wrong or negative
  // length in the header.
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Fault("frame body too long: " + std::to_string(body.size()));
  }
  FrameHeader h{1, code, pcode, oid, transferKey, static_cast<std::int32_t>(body.size())};
  Bytes out(kFrameHeaderSize + body.size());
  EncodeFrameHeader(h, std::span<std::uint8_t, kFrameHeaderSize>(out.data(), kFrameHeaderSize));
  std::copy(body.begin(), body.end(), out.begin() + kFrameHeaderSize);
  return out;
}

Result<Frame> DecodeFrame(std::span<const std::uint8_t> in, std::int32_t maxBody) {
  auto header = DecodeFrameHeader(in);
  if (!header) return header.Err();
  // Must come before the cast to size_t, which would turn -1 into a huge count, and before the
  // body is allocated.
  if (header->Length < 0 || header->Length > maxBody) return Error("ReadIntBytesLimit max reached ");
  auto n = static_cast<std::size_t>(header->Length);
  // The subtraction cannot wrap, because DecodeFrameHeader has already failed for inputs under 22
  // bytes. With 30 bytes of input, 8 are left for the body, so a length of 10 is an error and a
  // length of 8 passes.
  if (in.size() - kFrameHeaderSize < n) return Error("EOF");
  Frame frame{*header, Bytes(in.begin() + kFrameHeaderSize, in.begin() + kFrameHeaderSize + n)};
  return frame;
}

Bytes TimeSyncRequestBody(std::int64_t now) {
  DataOutputX out(8);
  out.WriteLong(now);
  return std::move(out).ToByteArray();
}

std::int64_t ReadTimeSyncRequest(std::span<const std::uint8_t> body) {
  DataInputX in(body.data(), body.size());
  return in.ReadLong();
}

Bytes TimeSyncReplyBody(std::int64_t requestTime, std::int64_t serverTime) {
  DataOutputX out(16);
  out.WriteLong(requestTime).WriteLong(serverTime);
  return std::move(out).ToByteArray();
}

std::int64_t ReadTimeSyncReply(std::span<const std::uint8_t> body) {
  DataInputX in(body.data(), body.size());
  // Read only to step over the request time, so that the next read returns the server's clock.
  in.ReadLong();
  return in.ReadLong();
}

}  // namespace ostrel::net
