// A minimal agent for talking to the collector, made of the agent's own
// frame, handshake and protection functions.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "io/net_helpers.h"
#include "lang/pack/pack_io.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "net/protect.h"
#include "platform/tcp.h"
#include "util/crypto/cypher.h"

namespace ostrel::collector::testing {

// Holds one loopback connection and plays the agent's half of the protocol on it with blocking
// calls. Connect normally comes first, as it installs the session keys and cypher that the later
// calls use; Dial alone opens just the socket, for tests that choose their own first frame. A pack
// goes out through ProtectBody, Frame and Write, and comes in through ReadFrame, UnprotectBody and
// ToPack. The optional key and project arguments change only the frame header, so a test can send
// a mismatched frame around a properly protected body.
class TestAgent {
 public:
  TestAgent(int port, std::int64_t pcode, const Bytes& project_key, int level, std::int32_t oid = 7,
            std::string oname = "test-agent")
      : port_(port),
        pcode_(pcode),
        level_(level),
        oid_(oid),
        oname_(std::move(oname)),
        access_(project_key, 0, level) {}

  Error Dial() {
    auto conn = platform::DialTcp("127.0.0.1", port_, std::chrono::seconds(5));
    if (!conn) return conn.Err();
    conn_ = std::move(*conn);
    return Error();
  }

  // Dials, says hello and installs the keys of the reply.
  Error Connect() {
    if (Error e = Dial()) return e;
    net::HelloFields hello{level_, pcode_, oid_, oname_, 0x0A010203};
    if (Error e = Write(net::keyReset(hello, &access_))) return e;
    NetReadHelper in(*conn_);
    // The deadline is a point in time that covers the whole reply, so a collector that stays
    // silent fails the handshake instead of hanging the test. It is cleared again below.
    conn_->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    net::KeyResetReply reply = net::readKeyResetEx(
        [&](std::size_t n) { return in.ReadBytes(static_cast<std::int64_t>(n)); }, pcode_, oid_);
    conn_->SetReadDeadline(std::nullopt);
    if (reply.Status != net::KeyResetStatus::kOk) return Error("key reset failed");
    auto keys = net::ReadKeyResetBody(reply.Body, level_, &access_);
    if (!keys) return keys.Err();
    keys_ = *keys;
    // Created last, so on a fresh agent a failed handshake leaves session_ null.
    session_ = std::make_unique<crypto::Cypher>(keys_.SecureKey, keys_.HideKey, level_);
    return Error();
  }

  Error Write(const Bytes& bytes) {
    NetWriteHelper out(*conn_);
    return out.WriteBytes(bytes, std::chrono::seconds(5));
  }

  // The body is framed as given, without protection; leaving out the key or project means the
  // session's own values.
  Bytes Frame(std::uint8_t code, const Bytes& body, std::optional<std::int32_t> transfer_key = {},
              std::optional<std::int64_t> pcode = {}) const {
    return net::EncodeFrame(code, pcode.value_or(pcode_), oid_, transfer_key.value_or(keys_.TransferKey),
                            body);
  }

  // As the agent's send task does: protect by the flag's mode, one frame.
  Error SendPack(std::uint8_t flag, const Pack& pack, std::optional<std::int32_t> transfer_key = {},
                 std::optional<std::int64_t> pcode = {}) {
    // The same flag selects the protection and becomes the frame's code, which tells the receiver
    // how to undo it.
    auto body = net::ProtectBody(flag, ToBytesPack(pack), level_, session_.get());
    if (!body) return Error("not protected");
    return Write(Frame(flag, *body, transfer_key, pcode));
  }

  Error SendTimeSync(std::int64_t now) {
    return Write(Frame(net::framecode::kTimeSync, net::TimeSyncRequestBody(now)));
  }

  Result<net::Frame> ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    NetReadHelper in(*conn_);
    // One deadline covers header and body together.
    conn_->SetReadDeadline(std::chrono::steady_clock::now() + timeout);
    auto head = in.ReadBytes(static_cast<std::int64_t>(net::kFrameHeaderSize));
    if (!head) return head.Err();
    net::Frame frame;
    frame.Header = net::DecodeFrameHeader(
        std::span<const std::uint8_t, net::kFrameHeaderSize>(head->data(), net::kFrameHeaderSize));
    // Reading exactly the announced length leaves the stream at the next frame's header.
    auto body = in.ReadBytes(frame.Header.Length);
    if (!body) return body.Err();
    frame.Body = std::move(*body);
    return frame;
  }

  // The next frame's pack as the agent's receiver takes it: null when the
  // agent would discard the body.
  Result<std::unique_ptr<Pack>> ReadPack(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto frame = ReadFrame(timeout);
    if (!frame) return frame.Err();
    net::Unprotected got = net::UnprotectBody(frame->Header.Code, frame->Header.TransferKey, frame->Body,
                                              level_, keys_.TransferKey, session_.get());
    // A discarded body is a successful result holding null, so callers test both the result and
    // the pointer inside it.
    if (got.Fate != net::BodyFate::kPack) return std::unique_ptr<Pack>();
    return ToPack(got.Body);
  }

  const net::SessionKeys& keys() const { return keys_; }
  const crypto::Cypher* session() const { return session_.get(); }
  std::int32_t oid() const { return oid_; }
  std::int64_t pcode() const { return pcode_; }
  platform::TcpConn& conn() { return *conn_; }

 private:
  int port_;
  std::int64_t pcode_;
  int level_;
  std::int32_t oid_;
  std::string oname_;
  // Built from the project key and used only for the hello and its reply; packs use session_.
  crypto::Cypher access_;
  std::unique_ptr<platform::TcpConn> conn_;
  net::SessionKeys keys_;
  std::unique_ptr<crypto::Cypher> session_;
};

}  // namespace ostrel::collector::testing
