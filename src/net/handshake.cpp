/*
 * Builds and reads both halves of the session opening. The hello's code and transfer key field
 * tell the server the cypher level, which it needs before it can decipher the body; the reply then
 * brings the session keys back. On the agent side readKeyResetEx only fetches and checks the reply
 * frame, and its body, still enciphered when the level calls for it, goes on to ReadKeyResetBody.
 * Writers and readers must keep the same field order, since the bodies carry no field names.
 */
#include "net/handshake.h"

#include <algorithm>

#include "io/data_input.h"
#include "io/data_output.h"

namespace ostrel::net {
namespace {

// A Blob whose bytes are taken only as far as the input holds them, so that a
// length field cannot make the reader allocate more than it was given.
Result<Bytes> ReadBlobBounded(DataInputX& in) {
  // The lead byte is either the length itself, for 1 to 253, or a marker: 0 for an empty blob, 255
  // for a length in the next two bytes, 254 for one in the next four. A blob of 300 bytes
  // therefore cannot use the short form and needs a marker.
  std::uint8_t lead = in.ReadByte();
  std::int64_t len;
  switch (lead) {
    case 0:
      return Bytes{};
    case 254:
      len = in.ReadInt();
      break;
    case 255:
      len = in.ReadUnsignedShort();
      break;
    default:
      len = lead;
      break;
  }
  // Only the four-byte form can be negative. Without this test the cast below would make the
  // length huge, and the blob would silently take all the remaining input.
  if (len < 0) return Error("negative blob length " + std::to_string(len));
  // A blob announcing 1000 bytes with 10 left yields those 10 and no error, so callers cannot take
  // success to mean that the full length was there.
  auto take = std::min<std::size_t>(static_cast<std::size_t>(len), in.Available());
  return in.ReadBytes(static_cast<std::int64_t>(take));
}

// Level 0 or a null cipher passes the data through unchanged. Decipher tests the same condition,
// so both ends need the same level and must agree on having a cipher.
Bytes Encipher(Bytes data, int cypherLevel, const crypto::Cypher* cypher) {
  if (cypherLevel > 0 && cypher != nullptr) return cypher->Encrypt(data);
  return data;
}

Bytes Decipher(std::span<const std::uint8_t> data, int cypherLevel, const crypto::Cypher* cypher) {
  Bytes bytes(data.begin(), data.end());
  if (cypherLevel > 0 && cypher != nullptr) return cypher->Decrypt(bytes);
  return bytes;
}

}  // namespace

std::uint8_t HelloCode(int cypherLevel) {
  return cypherLevel == 128 ? framecode::kHello128 : framecode::kHello;
}

std::int32_t HelloTransferKey(int cypherLevel) {
  // These two levels need no level byte: 128 has a frame code of its own, and 0 is shown by the
  // zero field.
  if (cypherLevel == 128 || cypherLevel == 0) return 0;
  // Level 256 gives 32, or 0x20, and so the field 0x01200000. The division drops remainders and
  // the byte holds at most 255, so only multiples of 8 up to 2040 survive the trip through
  // HelloCypherLevel.
  auto level = static_cast<std::uint8_t>(cypherLevel / 8);
  return static_cast<std::int32_t>(0x01000000u | (static_cast<std::uint32_t>(level) << 16));
}

std::optional<int> HelloCypherLevel(std::uint8_t code, std::int32_t transferKey) {
  if (code == framecode::kHello128) return 128;
  if (code != framecode::kHello) return std::nullopt;
  if (transferKey == 0) return 0;
  auto tk = static_cast<std::uint32_t>(transferKey);
  // The mask leaves out just the level byte, so the first byte must be 01 and the last two zero.
  // 0x01200000 passes and gives 0x20 * 8 = 256; 0x01200001 is refused.
  if ((tk & 0xFF00FFFFu) != 0x01000000u) return std::nullopt;
  return static_cast<int>((tk >> 16) & 0xFF) * 8;
}

Bytes WriteInnerHello(std::string_view oname, std::int32_t ip) {
  DataOutputX out(16 + oname.size());
  out.WriteText(kGreeting).WriteText(oname).WriteInt(ip);
  return std::move(out).ToByteArray();
}

Bytes keyReset(const HelloFields& f, const crypto::Cypher* accessCypher) {
  Bytes body = Encipher(WriteInnerHello(f.Oname, f.Ip), f.CypherLevel, accessCypher);
  return EncodeFrame(HelloCode(f.CypherLevel), f.Pcode, f.Oid, HelloTransferKey(f.CypherLevel), body);
}

Result<Hello> ParseHello(const Frame& frame, const crypto::Cypher* accessCypher) {
  auto level = HelloCypherLevel(frame.Header.Code, frame.Header.TransferKey);
  if (!level) return Error("not a hello frame");
  // The level comes from the frame header, which is never enciphered, so it is known before the
  // body can be read.
  Bytes inner = Decipher(frame.Body, *level, accessCypher);
  DataInputX in(inner);
  auto greeting = ReadBlobBounded(in);
  if (!greeting) return greeting.Err();
  // Besides marking the format, the greeting shows that deciphering gave sensible text, so it is
  // tested before the name and address are used.
  if (std::string_view(reinterpret_cast<const char*>(greeting->data()), greeting->size()) != kGreeting) {
    return Error("hello without the greeting word");
  }
  auto oname = ReadBlobBounded(in);
  if (!oname) return oname.Err();
  Hello hello;
  hello.CypherLevel = *level;
  hello.Pcode = frame.Header.Pcode;
  hello.Oid = frame.Header.Oid;
  hello.Oname.assign(oname->begin(), oname->end());
  hello.Ip = in.ReadInt();
  return hello;
}

Bytes MakeKeyResetBody(const SessionKeys& keys, int cypherLevel, const crypto::Cypher* accessCypher) {
  DataOutputX body;
  body.WriteInt(keys.TransferKey).WriteBlob(keys.SecureKey).WriteInt(keys.HideKey).WriteInt(keys.PublicIp);
  return Encipher(std::move(body).ToByteArray(), cypherLevel, accessCypher);
}

// The frame itself is marked plain with transfer key 0; the enciphering is inside the body, and
// the new transfer key travels there too.
Bytes MakeKeyResetReply(std::int64_t pcode, std::int32_t oid, const SessionKeys& keys, int cypherLevel,
                        const crypto::Cypher* accessCypher) {
  return EncodeFrame(framecode::kPlain, pcode, oid, 0, MakeKeyResetBody(keys, cypherLevel, accessCypher));
}

// Reads the fields in the order MakeKeyResetBody writes them. The blob in the middle has a
// variable length, so the hide key and public address are found only by reading past it.
Result<SessionKeys> ReadKeyResetBody(std::span<const std::uint8_t> body, int cypherLevel,
                                     const crypto::Cypher* accessCypher) {
  Bytes plain = Decipher(body, cypherLevel, accessCypher);
  DataInputX in(plain);
  SessionKeys keys;
  keys.TransferKey = in.ReadInt();
  auto key = ReadBlobBounded(in);
  if (!key) return key.Err();
  keys.SecureKey = std::move(*key);
  keys.HideKey = in.ReadInt();
  keys.PublicIp = in.ReadInt();
  return keys;
}

KeyResetReply readKeyResetEx(const ReadExactly& read, std::int64_t pcode, std::int32_t oid) {
  KeyResetReply reply;
  auto head = read(kFrameHeaderSize);
  // The size is tested as well as the result, because the fixed-size span made below assumes that
  // all 22 bytes are there.
  if (!head || head->size() != kFrameHeaderSize) {
    reply.Status = KeyResetStatus::kHeaderNotReceived;
    reply.Err = head ? Error("EOF") : head.Err();
    return reply;
  }
  FrameHeader header =
      DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(head->data(), kFrameHeaderSize));
  // Refused before the second read, so the announced length never decides how much is requested
  // beyond 1024 bytes. The body then stays unread in the stream.
  if (header.Length > kMaxKeyResetBody || header.Length < 0) {
    reply.Status = KeyResetStatus::kBodyTooLong;
    return reply;
  }
  auto n = static_cast<std::size_t>(header.Length);
  auto body = read(n);
  if (!body || body->size() != n) {
    reply.Status = KeyResetStatus::kBodyNotReceived;
    reply.Err = body ? Error("EOF") : body.Err();
    return reply;
  }
  // Compared only after the body was read, so a reply for another agent has been taken whole from
  // the stream. Its body is not handed back.
  if (header.Pcode != pcode || header.Oid != oid) {
    reply.Status = KeyResetStatus::kOtherAgent;
    return reply;
  }
  // Status still has its default kOk here, since each failure above returns early.
  reply.Body = std::move(*body);
  return reply;
}

KeyResetReply readKeyResetEx(std::span<const std::uint8_t> received, std::int64_t pcode, std::int32_t oid) {
  std::size_t pos = 0;
  // Stands in for a socket by serving the received bytes in order. pos moves on only after a
  // successful read and so never passes the end, which keeps the subtraction from wrapping.
  ReadExactly read = [&](std::size_t n) -> Result<Bytes> {
    if (received.size() - pos < n) return Error("EOF");
    Bytes out(received.begin() + static_cast<std::ptrdiff_t>(pos),
              received.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return out;
  };
  return readKeyResetEx(read, pcode, oid);
}

std::string_view KeyResetLogText(KeyResetStatus status) {
  switch (status) {
    case KeyResetStatus::kHeaderNotReceived:
      return "Error KRE197";
    case KeyResetStatus::kBodyTooLong:
      return "Error KRE209";
    case KeyResetStatus::kBodyNotReceived:
      return "error KRE216";
    case KeyResetStatus::kOk:
    case KeyResetStatus::kOtherAgent:
      return "";
  }
  return "";
}

}  // namespace ostrel::net
