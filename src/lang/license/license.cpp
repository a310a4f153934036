/*
 * Converts between access key text and its two parts, and makes new random security keys. Make
 * serializes the project code and the key, pads the bytes and prints every eight of them as one
 * piece. Parse turns the pieces back into that byte stream and reads the two fields in the same
 * order.
 */
#include "lang/license/license.h"

#include "io/data_input.h"
#include "io/data_output.h"
#include "platform/random.h"
#include "util/fault.h"
#include "util/hexa32.h"

namespace ostrel::license {
namespace {

constexpr std::size_t kPieceBytes = 8;

void AppendLong(Bytes& out, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

}  // namespace

AccessKey Parse(std::string_view key) {
  Bytes stream;
  std::size_t start = 0;
  while (true) {
    // A key without a dash is one piece, and an empty piece still adds its eight bytes, so later
    // pieces keep their place.
    std::size_t dash = key.find('-', start);
    std::string_view piece =
        key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    AppendLong(stream, hexa32::ToLong32(piece));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  AccessKey out;
  DataInputX in(stream);
  out.Pcode = in.ReadDecimal();
  try {
    out.SecureKey = in.ReadBlob();
  } catch (const Fault&) {
    // A negative Blob length: no security key rather than a failure.
    out.SecureKey.clear();
  }
  return out;
}

std::string Make(std::int64_t pcode, const Bytes& secureKey) {
  DataOutputX out;
  out.WriteDecimal(pcode).WriteBlob(secureKey);
  // Rounded up to whole pieces, since ToLong takes eight bytes at a time. Project code 5 with a
  // 16-byte key gives 2 + 17 = 19 bytes, padded to 24, which makes three pieces.
  Bytes stream = std::move(out).ToByteArray();
  // Trailing zero bytes are ignored by Parse.
  stream.resize((stream.size() + kPieceBytes - 1) / kPieceBytes * kPieceBytes, 0);
  std::string text;
  for (std::size_t pos = 0; pos < stream.size(); pos += kPieceBytes) {
    if (pos != 0) text += '-';
    text += hexa32::ToString32(ToLong(stream, pos));
  }
  return text;
}

Result<Bytes> NewSecureKey(int bits) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return Error("security key bits must be 128, 192 or 256, not " + std::to_string(bits));
  }
  Bytes key(static_cast<std::size_t>(bits / 8));
  if (Error err = platform::RandomBytes(key.data(), key.size())) return err;
  return key;
}

}  // namespace ostrel::license
