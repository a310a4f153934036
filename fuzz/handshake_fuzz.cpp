// Feeds arbitrary bytes to the handshake reply reader, the key reader and the
// frame decoder with each body treatment, and the bodies that come out to the
// pack decoder, as a server (or anyone on the path) could send them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lang/pack/pack_io.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "net/protect.h"
#include "util/crypto/cypher.h"

namespace {

const ostrel::Bytes kKey(32, 0x5C);

const ostrel::crypto::Cypher& CypherAt(int level) {
  static const ostrel::crypto::Cypher c128(kKey, 0x01020304, 128);
  static const ostrel::crypto::Cypher c192(kKey, 0x01020304, 192);
  static const ostrel::crypto::Cypher c256(kKey, 0x01020304, 256);
  return level == 128 ? c128 : level == 192 ? c192 : c256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  std::span<const std::uint8_t> in(data, size);
  const int levels[] = {0, 128, 192, 256};

  // The key-reset reply, addressed to whoever the header names and to a fixed agent.
  std::int64_t pcode = 5;
  std::int32_t oid = 7;
  if (auto header = net::DecodeFrameHeader(in)) {
    pcode = header->Pcode;
    oid = header->Oid;
  }
  for (auto [p, o] : {std::pair{pcode, oid}, std::pair{std::int64_t{5}, std::int32_t{7}}}) {
    net::KeyResetReply reply = net::readKeyResetEx(in, p, o);
    if (reply.Status != net::KeyResetStatus::kOk) continue;
    for (int level : levels) {
      auto keys = net::ReadKeyResetBody(reply.Body, level, &CypherAt(level));
      if (keys.Ok()) crypto::Cypher session(keys->SecureKey, keys->HideKey, level ? level : 128);
    }
  }
  // The raw bytes as a reply body too.
  for (int level : levels) (void)net::ReadKeyResetBody(in, level, &CypherAt(level));

  // A regular frame and its body under every treatment.
  auto frame = net::DecodeFrame(in);
  if (frame.Ok()) {
    for (int level : levels) {
      const crypto::Cypher* session = level ? &CypherAt(level) : nullptr;
      auto got = net::UnprotectBody(frame->Header.Code, frame->Header.TransferKey, frame->Body, level,
                                    frame->Header.TransferKey, session);
      if (got.Fate == net::BodyFate::kTimeSync) (void)net::ReadTimeSyncReply(got.Body);
      // What the receiver does with a body that survived: decode it as a pack.
      if (got.Fate == net::BodyFate::kPack) (void)ToPack(got.Body);
      (void)net::ParseHello(*frame, session);
    }
  }
  return 0;
}
