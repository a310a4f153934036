// The handshake that opens a session: the agent's hello and the server's
// key-reset reply, built and read without touching a socket.
//
// Hello frame: code 0xFF at cypher level 128 (transfer key field 0), otherwise
// code 0xFD with the transfer key field bytes 01, level/8 (mod 256), 00, 00 (0
// for level 0). Body: the inner hello (Text greeting, Text agent name, Int
// local IPv4 address), enciphered with the access-key cipher when the level is
// above 0.
//
// Key-reset reply: a frame carrying the agent's project code and agent id with
// a body of at most 1024 bytes: Int transfer key, Blob session key, Int hide
// key, Int public address, enciphered with the access-key cipher when the level
// is above 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/bytes.h"
#include "net/frame.h"
#include "util/crypto/cypher.h"
#include "util/result.h"

namespace ostrel::net {

// The greeting word both sides know.
inline constexpr std::string_view kGreeting = "HELLO";
// Largest key-reset reply body the agent accepts.
inline constexpr std::int32_t kMaxKeyResetBody = 1024;

// Frame code and transfer key field of the hello at a cypher level.
std::uint8_t HelloCode(int cypherLevel);
std::int32_t HelloTransferKey(int cypherLevel);
// The cypher level a hello announces; absent for a code that is not a hello or
// a 0xFD transfer key field of another shape.
std::optional<int> HelloCypherLevel(std::uint8_t code, std::int32_t transferKey);

// The inner hello before any enciphering.
Bytes WriteInnerHello(std::string_view oname, std::int32_t ip);

struct HelloFields {
  int CypherLevel = 128;
  std::int64_t Pcode = 0;
  std::int32_t Oid = 0;
  std::string Oname;
  std::int32_t Ip = 0;
};

// keyReset: the whole hello frame. `accessCypher` is the access-key cipher; it
// is used only when the level is above 0 (null: the inner hello goes as it is).
Bytes keyReset(const HelloFields& fields, const crypto::Cypher* accessCypher);

// What a server reads from a hello frame.
struct Hello {
  int CypherLevel = 0;
  std::int64_t Pcode = 0;
  std::int32_t Oid = 0;
  std::string Oname;
  std::int32_t Ip = 0;
};

// Reads a hello frame. `accessCypher` must be made with the key of the frame's
// project and the level HelloCypherLevel gives. Fails for a frame that is not
// a hello or whose inner hello does not start with the greeting word.
Result<Hello> ParseHello(const Frame& frame, const crypto::Cypher* accessCypher);

struct SessionKeys {
  std::int32_t TransferKey = 0;
  Bytes SecureKey;  // the session key
  std::int32_t HideKey = 0;
  std::int32_t PublicIp = 0;  // the agent's address as the server sees it
};

// Server side: the reply body, and the whole reply frame (code 0, transfer
// key field 0).
Bytes MakeKeyResetBody(const SessionKeys& keys, int cypherLevel, const crypto::Cypher* accessCypher);
Bytes MakeKeyResetReply(std::int64_t pcode, std::int32_t oid, const SessionKeys& keys, int cypherLevel,
                        const crypto::Cypher* accessCypher);

// Agent side: the keys in a reply body, deciphered with the access-key cipher
// when the level is above 0. A short body leaves zero keys; a session key
// announced longer than the body holds is cut to the bytes present (the cipher
// made from it is the same). A negative Blob length fails.
Result<SessionKeys> ReadKeyResetBody(std::span<const std::uint8_t> body, int cypherLevel,
                                     const crypto::Cypher* accessCypher);

enum class KeyResetStatus {
  kOk,
  kHeaderNotReceived,  // "Error KRE197" + error
  kBodyTooLong,        // "Error KRE209": length above 1024 (or negative)
  kBodyNotReceived,    // "error KRE216" + error
  kOtherAgent,         // header for another project or agent: no log line
};

struct KeyResetReply {
  KeyResetStatus Status = KeyResetStatus::kOk;
  Error Err;   // the read error of kHeaderNotReceived and kBodyNotReceived
  Bytes Body;  // the reply body when Status is kOk
};

// Gives exactly n bytes or an error; the caller sets the read deadline.
using ReadExactly = std::function<Result<Bytes>(std::size_t n)>;

// readKeyResetEx: reads the 22-byte header, refuses a body above 1024 bytes,
// reads the body and gives it when the header carries `pcode` and `oid`.
KeyResetReply readKeyResetEx(const ReadExactly& read, std::int64_t pcode, std::int32_t oid);
// The same over bytes already received (a missing byte is the error "EOF").
KeyResetReply readKeyResetEx(std::span<const std::uint8_t> received, std::int64_t pcode, std::int32_t oid);

// The log text of a failed reply ("Error KRE197", "Error KRE209",
// "error KRE216"); empty for kOk and kOtherAgent.
std::string_view KeyResetLogText(KeyResetStatus status);

}  // namespace ostrel::net
