// A small collection server for the transport tests, on loopback: it answers
// the handshake with fixed session keys, answers time synchronisation with
// its own clock, records every frame and decodes the packs, and can send any
// frame to the agent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/net_helpers.h"
#include "lang/license/license.h"
#include "lang/pack/pack_io.h"
#include "net/frame.h"
#include "net/handshake.h"
#include "platform/tcp.h"
#include "util/crypto/cypher.h"

namespace ostrel::net::testing {

// Milliseconds since the epoch, not rounded.
inline std::int64_t RealMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::int64_t pcode = 0;
  Bytes secure_key;                  // the project's security key
  bool handshake = true;             // answer the hello
  bool answer_time_sync = true;      // answer time synchronisation requests
  std::int64_t clock_offset_ms = 0;  // the server clock is RealMillis() plus this
  SessionKeys keys{0x11223344, Bytes(32, 0x42), 0x0A0B0C0D, 0x7F000001};
};

// One frame the server read after the handshake.
struct Received {
  int conn = 0;  // 1 for the first connection
  FrameHeader header;
  Bytes body;                  // as it came
  std::unique_ptr<Pack> pack;  // decoded for codes 0, 1 and 2 (null otherwise)
};

class TestServer {
 public:
  explicit TestServer(ServerOptions options) : options_(std::move(options)) {}
  ~TestServer() { Stop(); }

  Error Start() {
    auto listener = platform::ListenTcp(options_.host, options_.port);
    if (!listener) return listener.Err();
    listener_ = std::move(*listener);
    options_.port = listener_->Port();
    accept_thread_ = std::jthread([this] { acceptLoop(); });
    return Error();
  }

  // Closes the listener and every connection.
  void Stop() {
    if (listener_) listener_->Close();
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto& c : conns_) c->Close();
      threads = std::move(threads_);
    }
    threads.clear();  // joins
  }

  int Port() const { return options_.port; }

  // Counts so far.
  // (Safe inside WaitUntil predicates: no lock.)
  int Connections() { return connections_.load(); }
  int Handshakes() { return handshakes_.load(); }
  int ClosedByAgent() { return closed_by_agent_.load(); }
  // (Not inside WaitUntil predicates: these lock.)
  Hello LastHello() {
    std::lock_guard lock(mutex_);
    return last_hello_;
  }
  FrameHeader LastHelloHeader() {
    std::lock_guard lock(mutex_);
    return last_hello_header_;
  }

  // Waits until pred holds for the frames read so far.
  bool WaitFor(const std::function<bool(const std::deque<Received>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(received_); });
  }
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(); });
  }

  // The frames read so far whose code is `code`.
  std::vector<const Received*> WithCode(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    std::vector<const Received*> out;
    for (auto& r : received_) {
      if (r.header.Code == code) out.push_back(&r);
    }
    return out;
  }

  // Writes bytes to the newest connection.
  bool SendRaw(const Bytes& bytes) {
    std::shared_ptr<platform::TcpConn> conn;
    {
      std::lock_guard lock(mutex_);
      if (conns_.empty()) return false;
      conn = conns_.back();
    }
    return !NetWriteHelper(*conn).WriteBytes(bytes, std::chrono::seconds(5));
  }

  // A pack frame to the agent with the session keys, protected for `code`.
  Bytes PackFrame(std::uint8_t code, const Pack& pack, std::int32_t oid, std::int32_t transferKey) {
    int level = Level();
    Bytes body = ToBytesPack(pack);
    auto session = SessionCypher(level);
    if (level > 0 && (code & 3) == 1) session->Hide(body);
    if (level > 0 && (code & 3) == 2) body = session->Encrypt(ToBytesPackECB(pack, level / 8));
    return EncodeFrame(code, options_.pcode, oid, transferKey, body);
  }

  int Level() {
    std::lock_guard lock(mutex_);
    return last_hello_.CypherLevel;
  }

 private:
  std::shared_ptr<const crypto::Cypher> SessionCypher(int level) {
    return crypto::NewCypher(options_.keys.SecureKey, options_.keys.HideKey, level > 0 ? level : 128);
  }

  void acceptLoop() {
    for (;;) {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::shared_ptr<platform::TcpConn> shared = std::move(*conn);
      std::lock_guard lock(mutex_);
      conns_.push_back(shared);
      int id = ++connections_;
      threads_.emplace_back([this, shared, id] { serve(shared, id); });
      cv_.notify_all();
    }
  }

  Result<Frame> readFrame(platform::TcpConn& conn) {
    NetReadHelper in(conn);
    auto head = in.ReadBytes(static_cast<std::int64_t>(kFrameHeaderSize));
    if (!head) return head.Err();
    FrameHeader h =
        DecodeFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(head->data(), kFrameHeaderSize));
    if (h.Length < 0 || h.Length > kMaxFrameBody) return Error("bad length");
    auto body = in.ReadBytes(h.Length);
    if (!body) return body.Err();
    return Frame{h, std::move(*body)};
  }

  void serve(std::shared_ptr<platform::TcpConn> conn, int id) {
    auto hello_frame = readFrame(*conn);
    if (!hello_frame) return closed(*conn);
    auto level = HelloCypherLevel(hello_frame->Header.Code, hello_frame->Header.TransferKey);
    if (!level) return closed(*conn);
    auto access = crypto::NewCypher(options_.secure_key, 0, *level > 0 ? *level : 128);
    auto hello = ParseHello(*hello_frame, access.get());
    {
      std::lock_guard lock(mutex_);
      if (hello) last_hello_ = *hello;
      last_hello_header_ = hello_frame->Header;
    }
    if (!hello || !options_.handshake) {
      // Keep the connection open without an answer until the agent gives up.
      readUntilClosed(*conn);
      return closed(*conn);
    }
    Bytes reply = MakeKeyResetReply(hello->Pcode, hello->Oid, options_.keys, *level, access.get());
    if (NetWriteHelper(*conn).WriteBytes(reply, std::chrono::seconds(5))) return closed(*conn);
    handshakes_++;
    notify();
    auto session = SessionCypher(*level);
    for (;;) {
      auto frame = readFrame(*conn);
      if (!frame) return closed(*conn);
      Received rec;
      rec.conn = id;
      rec.header = frame->Header;
      rec.body = frame->Body;
      std::uint8_t code = frame->Header.Code;
      if (code == framecode::kTimeSync) {
        if (options_.answer_time_sync) {
          Bytes body =
              TimeSyncReplyBody(ReadTimeSyncRequest(frame->Body), RealMillis() + options_.clock_offset_ms);
          NetWriteHelper(*conn).WriteBytes(
              EncodeFrame(framecode::kTimeSync, hello->Pcode, hello->Oid, 0, body), std::chrono::seconds(5));
        }
      } else if (code <= 2) {
        Bytes body = frame->Body;
        if (*level > 0 && code == 1) session->Hide(body);
        if (*level > 0 && code == 2) body = session->Decrypt(body);
        auto pack = ToPack(body);
        if (pack) rec.pack = std::move(*pack);
      }
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(rec));
      cv_.notify_all();
    }
  }

  void readUntilClosed(platform::TcpConn& conn) {
    std::uint8_t buf[256];
    while (conn.Read(buf, sizeof buf)) {
    }
  }

  void closed(platform::TcpConn& conn) {
    if (!conn.IsClosed()) closed_by_agent_++;
    conn.Close();
    notify();
  }

  void notify() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }

  ServerOptions options_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::jthread accept_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<platform::TcpConn>> conns_;
  std::vector<std::jthread> threads_;
  std::deque<Received> received_;
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> closed_by_agent_{0};
  Hello last_hello_;
  FrameHeader last_hello_header_;
};

}  // namespace ostrel::net::testing
