// One agent connection on the collector: the server side of the handshake,
// then one frame after another until the connection ends. Runs on a thread of
// its own; requests and test frames are written from other threads under the
// session's write lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collector/server.h"
#include "io/bytes.h"
#include "lang/pack/pack.h"
#include "lang/pack/param_pack.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "platform/tcp.h"
#include "util/blocking_queue.h"
#include "util/crypto/cypher.h"
#include "util/result.h"

namespace ostrel::collector {

// Largest hello body a session reads: a greeting, a name and an address,
// enciphered.
inline constexpr std::int32_t kMaxHelloBody = 64 * 1024;
// How long a new connection may take to send its hello.
inline constexpr std::chrono::seconds kHelloTimeout{30};
// How long one frame write may block.
inline constexpr std::chrono::seconds kWriteTimeout{30};

class Session {
 public:
  Session(Server& server, int id, std::unique_ptr<platform::TcpConn> conn);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The thread body: handshake, then frames until the connection ends. Never throws.
  void Run();
  // Ends the connection; Run returns soon after.
  void Close();

  int Id() const { return id_; }
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Meaningful once Ready().
  AgentInfo Info() const;

  // Sends the request and waits for its reply; without expect_reply only sends it (the
  // result is then null).
  Result<nlohmann::json> Request(const ParamPack& request, std::int64_t number,
                                 std::chrono::milliseconds timeout, bool expect_reply = true);
  Error WriteRaw(const Bytes& bytes);
  Error SendPack(std::uint8_t code, const Pack& pack, std::optional<std::int32_t> transfer_key_override);

 private:
  using ReplyQueue = BlockingQueue<Result<nlohmann::json>>;

  Error Handshake();
  Result<Bytes> ReadExactly(std::size_t n);
  Result<net::Frame> ReadFrame(std::int32_t max_body);
  // Frames until the connection ends; gives the reason it ended.
  std::string ReadLoop();
  // False when the session must end.
  bool HandleFrame(net::Frame frame);
  // Decodes and reports one pack body; faults of the pack's handling end here.
  void HandleBody(std::uint8_t code, const Bytes& body);
  void HandleTimeSync(const net::Frame& frame);
  void HandlePack(std::uint8_t code, std::unique_ptr<Pack> pack);
  void AnswerKeepAlive();
  Error SendFrame(std::uint8_t code, const Bytes& body, std::int32_t transfer_key);
  void FailPending(const std::string& why);
  void Emit(nlohmann::json event);

  Server& server_;
  const int id_;
  const std::unique_ptr<platform::TcpConn> conn_;
  const std::string remote_;
  std::mutex write_mu_;

  // Set by the handshake before ready_, then read-only.
  net::Hello hello_;
  net::SessionKeys keys_;
  std::shared_ptr<const crypto::Cypher> cypher_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> finished_{false};

  std::mutex pending_mu_;
  std::map<std::int64_t, std::shared_ptr<ReplyQueue>> pending_;
};

}  // namespace ostrel::collector
