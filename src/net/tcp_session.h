// The one TCP connection to the collection server: connecting with the
// handshake, writing and reading frames, closing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "io/bytes.h"
#include "net/timings.h"
#include "platform/tcp.h"

namespace ostrel::net {

using ConfigSource = std::function<std::shared_ptr<const config::Config>()>;
using MillisClock = std::function<std::int64_t()>;

// What sessions share with the transport that makes them.
struct SessionEnv {
  ConfigSource config;  // read at the moment of use
  Timings timings;
  MillisClock now;       // the agent clock
  std::stop_token stop;  // ends waits for the access key
  // Failed handshakes so far; their error lines stop after the sixth.
  std::atomic<int> logCount{0};
};

// One received frame.
struct TcpReturn {
  std::uint8_t Code = 0;
  Bytes Data;
  std::int32_t TransferKey = 0;
};

inline constexpr int kHandshakeLogLimit = 6;

// The address of a local address text: "10.0.0.5" of "10.0.0.5:5000",
// "2001:db8::1" of "[2001:db8::1]:5000". The agent id is made from it.
std::string LocalIpText(const std::string& local);

class TcpSession {
 public:
  explicit TcpSession(std::shared_ptr<SessionEnv> env);
  ~TcpSession();
  TcpSession(const TcpSession&) = delete;
  TcpSession& operator=(const TcpSession&) = delete;

  // Connects to the server at `dest` and makes the handshake; true when the
  // session is usable (at once when it already is). A refused connection
  // moves `dest` to the next server.
  bool open();
  // Writes one frame (lead byte 1, code, PCODE, OID, TRANSFER_KEY, body),
  // each write under a deadline; a failed write closes the session.
  bool Send(std::uint8_t code, std::span<const std::uint8_t> body);
  // Reads one frame without a deadline. Nothing on a read error or a body
  // over 8 MiB (both close the session) or for a frame addressed to another
  // project or agent (the caller closes).
  std::optional<TcpReturn> Read();
  // Closes the connection (also one still in its handshake).
  void Close();

  bool HasConnection() const { return client_.load() != nullptr; }
  std::string RemoteAddress() const;

  int dest = 0;                          // index of the server to try next
  std::vector<std::string> hosts;        // the server list in effect when connected
  std::atomic<std::int64_t> Started{0};  // handshake completion; 0 while not connected
  std::atomic<std::int64_t> LastReceived{0};

 private:
  bool handshake(platform::TcpConn& conn, const config::Config& conf);
  void countFailure(const std::string& error);

  std::shared_ptr<SessionEnv> env_;
  std::atomic<std::shared_ptr<platform::TcpConn>> client_;
  std::atomic<std::shared_ptr<platform::TcpConn>> pending_;  // during the handshake
  std::mutex write_mutex_;                                   // one frame at a time on the wire
};

}  // namespace ostrel::net
