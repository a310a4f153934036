/*
 * Listens for agents and gives each connection a Session on a thread of its own. Start checks the
 * options and launches the accept loop, which clears away finished sessions, numbers the new
 * connection and files it in sessions_. The sending calls look a session up by that number and
 * work on it after the lock is released. Stop ends the accept loop first and the sessions after
 * it, so none is added while they are being closed.
 */
#include "collector/server.h"

#include <charconv>
#include <exception>

#include "collector/session.h"
#include "lang/license/license.h"

namespace ostrel::collector {
namespace {

// "host:port" into its parts; the port must be 0..65535.
Result<std::pair<std::string, int>> SplitHostPort(const std::string& address) {
  // The last colon splits, so a host that has colons itself stays whole: ::1:9000 gives ::1 and
  // 9000.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Error("listen address needs host:port: " + address);
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing text such as 80x; an empty or overflowing number already fails
  // in from_chars.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Error("bad port in listen address: " + address);
  }
  return std::pair{host, port};
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() { Stop(); }

std::int64_t Server::NowMs() const {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return now + options_.clock_offset_ms;
}

void Server::Emit(nlohmann::json event) {
  // The local clock without clock_offset_ms, so an offset given to agents does not shift event
  // times.
  event["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Held during the callback to keep events one at a time; the mutex is not recursive, so a
  // listener that emits would block itself.
  std::lock_guard lock(emit_mu_);
  if (!options_.on_event) return;
  try {
    options_.on_event(event);
  } catch (...) {
    // A failing listener must not take a session down with it.
  }
}

Error Server::Start() {
  // Stop leaves listener_ set, so a server starts only once; a Start that failed may be tried
  // again.
  if (listener_) return Error("already started");
  int level = options_.cypher_level;
  if (level >= 0 && level != 0 && level != 128 && level != 192 && level != 256) {
    return Error("cypher level must be 0, 128, 192 or 256: " + std::to_string(level));
  }
  license::AccessKey key = license::Parse(options_.license);
  if (key.Pcode == 0) return Error("invalid license: no project code");
  if (key.SecureKey.empty()) return Error("invalid license: no security key");
  pcode_ = key.Pcode;
  secure_key_ = std::move(key.SecureKey);

  auto address = SplitHostPort(options_.listen);
  if (!address) return address.Err();
  auto listener = platform::ListenTcp(address->first, address->second);
  if (!listener) return listener.Err();
  listener_ = std::move(*listener);
  listen_host_ = address->first;

  // The port is asked of the listener, since port 0 in the options becomes a real one only there.
  nlohmann::json event = {{"event", "listening"},
                          {"address", address->first + ":" + std::to_string(listener_->Port())},
                          {"pcode", pcode_}};
  if (level >= 0) {
    event["cypher_level"] = level;
  } else {
    event["cypher_level"] = "any";
  }
  // Emitted before the accept thread exists, so "listening" comes ahead of any "connected".
  Emit(std::move(event));
  accept_thread_ = std::jthread([this] { AcceptLoop(); });
  return Error();
}

int Server::Port() const { return listener_ ? listener_->Port() : 0; }

void Server::AcceptLoop() {
  while (!stopping_.load()) {
    auto conn = listener_->Accept();
    if (!conn) {
      if (stopping_.load()) return;
      Emit({{"event", "error"}, {"error", "accept failed: " + conn.Err().Message()}});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (stopping_.load()) return;  // the connection Stop() made to wake us
    // Done before the count below, so that ended sessions do not take up places.
    ReapFinished();
    std::string remote = (*conn)->RemoteAddress();
    int id = 0;
    {
      std::lock_guard lock(sessions_mu_);
      // Ids start at 1, which leaves 0 to mean no room. Only this thread adds sessions, so the
      // limit still holds when the lock is taken again to insert.
      if (sessions_.size() < options_.max_sessions) id = next_conn_++;
    }
    if (id == 0) {
      (*conn)->Close();
      Emit({{"event", "error"}, {"error", "too many agents"}, {"remote", remote}, {"action", "closed"}});
      continue;
    }
    // Reported before the session's thread can report anything. Events are
    // never emitted under the sessions lock, so a listener may ask the server
    // about its connections.
    Emit({{"event", "connected"}, {"conn", id}, {"remote", remote}});
    auto session = std::make_shared<Session>(*this, id, std::move(*conn));
    std::lock_guard lock(sessions_mu_);
    if (stopping_.load())
      return;  // Stop() has taken the sessions already; `session` closes with its connection
    Slot& slot = sessions_[id];
    slot.session = session;
    slot.thread = std::jthread([session] { session->Run(); });
  }
}

void Server::ReapFinished() {
  // Declared outside the locked block: the slots die when the function returns, and each jthread
  // joins as it is destroyed.
  std::vector<Slot> done;
  {
    std::lock_guard lock(sessions_mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.session->Finished()) {
        done.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Their threads have ended or are about to; joining happens here, outside the lock.
}

void Server::Stop() {
  // Only the first call does the work; a later one returns at once, even if the first is still
  // waiting. It joins the accept and session threads, so it must not be called from one of them,
  // as from a listener.
  if (stopping_.exchange(true)) return;
  if (listener_) {
    // Wake the accept loop at once instead of at its next look at the listener.
    std::string host = listen_host_.empty() || listen_host_ == "0.0.0.0" ? "127.0.0.1" : listen_host_;
    auto wake = platform::DialTcp(host, listener_->Port(), std::chrono::milliseconds(500));
    if (wake.Ok() && accept_thread_.joinable()) accept_thread_.join();
    listener_->Close();
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  std::map<int, Slot> sessions;
  {
    std::lock_guard lock(sessions_mu_);
    // Taken out under the lock but closed and joined without it, as an ending session's listener
    // may call Connections(), which needs the lock.
    sessions.swap(sessions_);
  }
  // All are closed before the first join, so the sessions wind down side by side.
  for (auto& [id, slot] : sessions) slot.session->Close();
  for (auto& [id, slot] : sessions) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

// The shared pointer keeps the session alive after the lock is gone, even if it is reaped
// meanwhile. One that has finished but is not yet reaped counts as gone.
std::shared_ptr<Session> Server::Find(int conn_id) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(conn_id);
  if (it == sessions_.end() || it->second.session->Finished()) return nullptr;
  return it->second.session;
}

std::vector<int> Server::Connections() const {
  std::vector<int> ids;
  std::lock_guard lock(sessions_mu_);
  // The map is ordered by id and ids only rise, which gives the order of connecting.
  for (const auto& [id, slot] : sessions_) {
    if (slot.session->Ready()) ids.push_back(id);
  }
  return ids;
}

std::vector<AgentInfo> Server::Agents() const {
  std::vector<AgentInfo> agents;
  std::lock_guard lock(sessions_mu_);
  for (const auto& [id, slot] : sessions_) {
    if (slot.session->Ready()) agents.push_back(slot.session->Info());
  }
  return agents;
}

Result<nlohmann::json> Server::Request(int conn_id, const ParamPack& request,
                                       std::chrono::milliseconds timeout, bool expect_reply) {
  auto session = Find(conn_id);
  if (!session) return Error("no agent on connection " + std::to_string(conn_id));
  // A request without a number takes the next from the counter: 1, then 2.
  std::int64_t number = request.Request != 0 ? request.Request : next_request_.fetch_add(1);
  return session->Request(request, number, timeout, expect_reply);
}

Error Server::SendRaw(int conn_id, const Bytes& frame_bytes) {
  auto session = Find(conn_id);
  if (!session) return Error("no agent on connection " + std::to_string(conn_id));
  return session->WriteRaw(frame_bytes);
}

Error Server::SendPack(int conn_id, std::uint8_t code, const Pack& pack,
                       std::optional<std::int32_t> transfer_key_override) {
  auto session = Find(conn_id);
  if (!session) return Error("no agent on connection " + std::to_string(conn_id));
  return session->SendPack(code, pack, transfer_key_override);
}

}  // namespace ostrel::collector
