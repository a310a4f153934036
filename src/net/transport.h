// The transport: the current TCP session and its replacement, the send queue
// with the send and keep-alive tasks, and the receive task with its queue and
// the liveness check.
//
// The agent has one (GetTransport, net.h), made on first use and kept for the
// life of the process. Tests make their own with an injected configuration,
// clock and timings; its tasks stop when it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lang/pack/pack.h"
#include "net/tcp_session.h"
#include "net/timings.h"
#include "util/blocking_queue.h"

namespace ostrel::net {

struct TransportOptions {
  ConfigSource config;  // default: config::GetConfig
  Timings timings;
  MillisClock now;                                 // default: ostrel::Now
  std::function<void(std::int64_t)> adjust_clock;  // default: ostrel::AddTimeDelta
};

// One send-queue entry: the sending mode (also the frame code) and the pack.
struct TcpSend {
  std::uint8_t flag = 0;
  std::unique_ptr<Pack> pack;
};

inline constexpr std::size_t kSendQueueCapacity = 1024;
inline constexpr std::size_t kRecvQueueCapacity = 100;

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  // Stops the tasks and closes the session.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Asks every task and wait to end and closes the session; callers blocked
  // in GetTcpSession or WaitForConnection return. The destructor does this.
  void Stop();

  // Starts the sender and the receiver, then waits for a connected,
  // time-synchronised session.
  void StartNet();
  // Starts the send task and the keep-alive task (once).
  void InitSender();
  // Starts the receive task and the liveness task (once).
  void InitReceiver();

  // Queues a pack for the send task, waiting while the queue is full. Waits
  // while the agent is disconnected; without a connected session the pack is
  // dropped.
  void Send(std::uint8_t flag, std::unique_ptr<Pack> pack);

  // The current connected session. Replaces a missing or closed one, or one
  // made for a server list that no longer holds any of its hosts, and blocks
  // until the new one is connected. Null only while the transport stops.
  std::shared_ptr<TcpSession> GetTcpSession();
  // Closes the current session, if any, and connects a new one: one new
  // connection whether or not the old one was still open.
  std::shared_ptr<TcpSession> Reconnect();
  // Blocks until a session is connected and the clock is synchronised (or
  // the transport stops).
  void WaitForConnection();
  // The health answer for the agent's self-check.
  bool IsSessionOK() const;
  bool IsTImeSynced() const { return time_synced_.load(); }

  // Decoded packs from the server, for the control handler.
  BlockingQueue<std::unique_ptr<Pack>>& RecvBuffer() { return recv_queue_; }
  // Whether a connection silent for too long is closed (default true).
  void SetSessionPingCheck(bool on) { session_ping_check_ = on; }
  // Agent-clock time of the last time reply or decoded pack; 0 before any.
  std::int64_t LastPackReceived() const { return last_pack_received_.load(); }

 private:
  struct SenderState {
    int expected_level = 0;
    std::chrono::steady_clock::time_point last_time_sync;
  };

  bool stopping() const { return stop_.stop_requested(); }
  bool sleepFor(std::chrono::steady_clock::duration d) const;
  std::shared_ptr<const config::Config> config() const { return env_->config(); }
  void connectLoop(TcpSession& session);

  void sendTask();
  void runSend(TcpSend entry, SenderState& state);
  void keepAliveTask();
  void sendKeepAlive();
  void receiveTask();
  void receiveOne();
  void putReceived(std::unique_ptr<Pack> pack);
  void livenessTask();
  void closeConnectionIfInvalid(std::int64_t limitMs);

  std::stop_source stop_;
  std::shared_ptr<SessionEnv> env_;
  std::function<void(std::int64_t)> adjust_clock_;
  const std::int64_t module_loaded_;

  std::mutex session_mutex_;  // held while a session is replaced and connected
  std::atomic<std::shared_ptr<TcpSession>> current_;

  std::atomic<bool> time_synced_{false};
  std::atomic<std::int64_t> last_pack_received_{0};
  std::atomic<bool> session_ping_check_{true};

  BlockingQueue<TcpSend> send_queue_{kSendQueueCapacity};
  BlockingQueue<std::unique_ptr<Pack>> recv_queue_{kRecvQueueCapacity};

  std::mutex init_mutex_;
  bool sender_started_ = false;    // under init_mutex_
  bool receiver_started_ = false;  // under init_mutex_
  std::jthread send_thread_;
  std::jthread keep_alive_thread_;
  std::jthread receive_thread_;
  std::jthread liveness_thread_;
};

}  // namespace ostrel::net
