/*
 * Keeps one current TCP session for the transport and replaces it when it is closed or its hosts
 * have left the configuration. GetTcpSession publishes a new session in current_ before
 * connectLoop dials, so Stop can close one that is still connecting. The retry loop and the pauses
 * watch the same stop source, so a stop ends them and blocked callers get null.
 */
#include "net/transport.h"

#include <condition_variable>

#include "net/frame.h"
#include "net/session_rules.h"
#include "platform/stop_wait.h"
#include "util/clock.h"

namespace ostrel::net {
namespace {

std::shared_ptr<SessionEnv> MakeEnv(TransportOptions& o, std::stop_token stop) {
  auto env = std::make_shared<SessionEnv>();
  env->config = o.config ? std::move(o.config) : ConfigSource(config::GetConfig);
  env->timings = o.timings;
  env->now = o.now ? std::move(o.now) : MillisClock(ostrel::Now);
  env->stop = std::move(stop);
  return env;
}

}  // namespace

// The member order in the class matters here: stop_ must exist before env_ takes its token, and
// env_ before module_loaded_ reads its clock.
Transport::Transport(TransportOptions options)
    : env_(MakeEnv(options, stop_.get_token())),
      adjust_clock_(options.adjust_clock ? std::move(options.adjust_clock)
                                         : std::function<void(std::int64_t)>(AddTimeDelta)),
      module_loaded_(env_->now()) {}

void Transport::Stop() {
  // Requested before the close, so that connectLoop sees the stop and does not open the session
  // again.
  stop_.request_stop();
  if (auto session = current_.load()) session->Close();
  send_queue_.TryPut(TcpSend{});  // wakes the send task (a full queue keeps it busy anyway)
}

Transport::~Transport() {
  Stop();
  for (std::jthread* t : {&send_thread_, &keep_alive_thread_, &receive_thread_, &liveness_thread_}) {
    if (t->joinable()) t->join();
  }
  // A session made by a task while it was stopping.
  if (auto session = current_.load()) session->Close();
}

bool Transport::sleepFor(std::chrono::steady_clock::duration d) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token stop = stop_.get_token();
  return platform::WaitUnlessStopped(cv, lock, stop, d);
}

void Transport::StartNet() {
  InitSender();
  InitReceiver();
  WaitForConnection();
}

std::shared_ptr<TcpSession> Transport::GetTcpSession() {
  // Held through connectLoop: a second caller waits here, then finds the connected session and
  // shares it. Stop does not take this lock, so a long connect cannot hold it up.
  std::lock_guard lock(session_mutex_);
  if (stopping()) return nullptr;
  auto current = current_.load();
  if (current && current->HasConnection() && !IsHostChanged(config()->OstrelHost, current->hosts)) {
    return current;
  }
  if (current) current->Close();
  auto session = std::make_shared<TcpSession>(env_);
  std::size_t hosts = config()->OstrelHost.size();
  if (hosts > 1) session->dest = FirstDest(env_->now(), hosts);
  current_.store(session);
  connectLoop(*session);
  if (stopping()) {
    session->Close();
    return nullptr;
  }
  return session;
}

std::shared_ptr<TcpSession> Transport::Reconnect() {
  if (auto current = current_.load()) current->Close();
  return GetTcpSession();
}

void Transport::connectLoop(TcpSession& session) {
  while (!stopping()) {
    if (!session.open()) {
      sleepFor(env_->timings.connect_retry);
      continue;
    }
    // A connection counts only once the time request has gone out; otherwise it is closed and
    // dialled again after the pause.
    if (session.Send(framecode::kTimeSync, TimeSyncRequestBody(env_->now()))) return;
    session.Close();
    sleepFor(env_->timings.time_sync_interval);
  }
}

void Transport::WaitForConnection() {
  for (;;) {
    auto session = GetTcpSession();
    if (!session) return;
    if (session->HasConnection() && IsTImeSynced()) return;
    if (!sleepFor(env_->timings.connection_poll)) return;
  }
}

bool Transport::IsSessionOK() const {
  auto session = current_.load();
  SessionView view;
  if (session) {
    view.exists = true;
    view.connected = session->HasConnection();
    view.started = session->Started.load();
    view.lastReceived = session->LastReceived.load();
  }
  const auto& t = env_->timings;
  // With the default interval the last argument is 10 * 3000 = 30000 ms.
  return IsSessionHealthy(view, env_->now(), module_loaded_, t.startup_grace.count(),
                          10 * t.time_sync_interval.count());
}

}  // namespace ostrel::net
