// The development collection server: accepts agents, runs the server side of
// the handshake, answers time synchronisation and keep-alives, decodes every
// frame and reports everything as JSON events; control requests can be sent
// to any connected agent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/text_table.h"
#include "io/bytes.h"
#include "lang/pack/pack.h"
#include "lang/pack/param_pack.h"
#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel::collector {

class Session;

struct ServerOptions {
  std::string listen = "127.0.0.1:0";  // host:port; port 0 picks a free one
  std::string license;                 // the project's access key
  // The level agents must announce: 0, 128, 192 or 256; a negative level
  // accepts whichever of those the agent announces.
  int cypher_level = 128;
  // Called with every event, one call at a time (never concurrently), often
  // on a session's own thread: it may look at the server but must not wait for
  // an agent (Request), nor emit events itself.
  std::function<void(const nlohmann::json&)> on_event;
  // Tools (the load generator's recorder): every pack as it arrived, with the frame code,
  // before its event; called on the session's thread.
  std::function<void(int conn, std::uint8_t code, const Pack& pack)> on_pack;
  std::int64_t clock_offset_ms = 0;  // server clock = local clock + offset (time-sync answers)
  bool answer_time_sync = true;
  bool answer_keep_alive = true;
  // A session on which nothing arrives for this long is closed (an agent
  // sends a keep-alive every 15 s); 0 never closes one.
  std::chrono::milliseconds idle_timeout{180000};
  std::size_t max_sessions = 1024;  // agents served at once; further connections are refused
};

// One connected agent as the server knows it.
struct AgentInfo {
  int conn = 0;
  std::string remote;
  std::int64_t pcode = 0;
  std::int32_t oid = 0;
  std::string oname;
  int cypher_level = 0;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Checks the options, listens and starts accepting.
  Error Start();
  int Port() const;
  // Stops accepting, closes every session and waits for their threads.
  void Stop();

  // Connections whose handshake is complete, in the order they were made.
  std::vector<int> Connections() const;
  std::vector<AgentInfo> Agents() const;

  // Sends a control request to an agent in secure mode and waits for the
  // reply whose Response is the request number; gives the reply as PackToJson
  // prints it. The request is sent with the agent's project code and agent id,
  // the server's clock and, when its Request is 0, a fresh request number.
  // Without expect_reply the request is only sent and the result is null.
  Result<nlohmann::json> Request(int conn_id, const ParamPack& request, std::chrono::milliseconds timeout,
                                 bool expect_reply = true);

  // Tests: writes bytes to an agent's connection as they are.
  Error SendRaw(int conn_id, const Bytes& frame_bytes);
  // Tests: sends a pack protected as frame `code` says, in a frame carrying
  // the agent's project code and agent id and the session's transfer key (or
  // the override).
  Error SendPack(int conn_id, std::uint8_t code, const Pack& pack,
                 std::optional<std::int32_t> transfer_key_override = {});

  // The texts behind hashes learnt so far.
  const TextTable& Texts() const { return texts_; }

  // The server clock in milliseconds since the epoch.
  std::int64_t NowMs() const;
  // Reports one event (adds "ts"); serialised, safe from any thread.
  void Emit(nlohmann::json event);

 private:
  struct Slot {
    std::shared_ptr<Session> session;
    std::jthread thread;
  };

  void AcceptLoop();
  void ReapFinished();
  std::shared_ptr<Session> Find(int conn_id) const;

  ServerOptions options_;
  std::int64_t pcode_ = 0;
  Bytes secure_key_;
  TextTable texts_;
  std::atomic<std::int64_t> next_request_{1};

  std::unique_ptr<platform::TcpListener> listener_;
  std::string listen_host_;
  std::jthread accept_thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex sessions_mu_;
  std::map<int, Slot> sessions_;
  int next_conn_ = 1;

  std::mutex emit_mu_;

  friend class Session;
};

}  // namespace ostrel::collector
