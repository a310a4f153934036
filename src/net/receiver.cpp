// The receive side: frames from the server, the time synchronisation, the
// receive queue and the liveness check.
#include "lang/pack/pack_io.h"
#include "net/fault_text.h"
#include "net/frame.h"
#include "net/protect.h"
#include "net/session_rules.h"
#include "net/transport.h"
#include "platform/thread_name.h"
#include "security/security_master.h"
#include "util/log.h"
#include "util/panic_logger.h"

namespace ostrel::net {
namespace {

constexpr auto kBeforeRead = std::chrono::milliseconds(10);
constexpr auto kAfterPack = std::chrono::milliseconds(1);
// How often a full receive queue is looked at again.
constexpr auto kFullQueuePoll = std::chrono::milliseconds(5);

}  // namespace

// The flag is tested and set under the mutex, so repeated or concurrent calls start the two
// threads once, and none after a stop.
void Transport::InitReceiver() {
  std::lock_guard lock(init_mutex_);
  if (receiver_started_ || stopping()) return;
  receiver_started_ = true;
  // Zero stands for nothing received yet, which the liveness rule treats as suspect.
  last_pack_received_ = 0;
  receive_thread_ = std::jthread([this] {
    platform::NameThisThread("net-receive");
    receiveTask();
  });
  liveness_thread_ = std::jthread([this] {
    platform::NameThisThread("net-liveness");
    livenessTask();
  });
}

void Transport::receiveTask() {
  if (!secure::GetSecurityMaster().WaitForInit(stop_.get_token())) return;
  // One pass's fault is logged and the task goes on with the next frame.
  while (sleepFor(kBeforeRead)) PanicLogger([this] { receiveOne(); });
}

// Handles at most one frame, first polling until a session is connected. The session is fetched
// again on each poll because it may have been replaced.
void Transport::receiveOne() {
  auto session = GetTcpSession();
  while (!session || !session->HasConnection()) {
    if (!sleepFor(env_->timings.connection_poll)) return;
    session = GetTcpSession();
  }
  auto frame = session->Read();
  // Read() also returns nothing for a frame of another project or agent and leaves the session
  // open then, so it is closed here. After a read error this second Close() does nothing more.
  if (!frame) {
    session->Close();
    return;
  }
  if (frame->Code == framecode::kTimeSync) {
    std::int64_t server_time = ReadTimeSyncReply(frame->Data);
    // The correction goes first, so the arrival below is stamped from a clock read after it.
    if (auto correction = ClockCorrection(server_time, env_->now())) adjust_clock_(*correction);
    time_synced_ = true;
    last_pack_received_ = env_->now();
    return;
  }
  const int level = config()->CypherLevel;
  auto& security = secure::GetSecuritySession();
  // The local pointer keeps the cipher alive through the call even if a new handshake stores
  // another one.
  auto cypher = security.Cypher.Load();
  Unprotected body = UnprotectBody(frame->Code, frame->TransferKey, std::move(frame->Data), level,
                                   security.TRANSFER_KEY.load(), cypher.get());
  // Such a frame does not count as an arrival for the liveness check.
  if (body.Fate == BodyFate::kWrongTransferKey) return;
  if (body.Fate == BodyFate::kPack) {
    auto pack = ToPack(body.Body);
    if (!pack) {
      session->Close();
      return;
    }
    // A null pack is not an error: nothing is queued or stamped and the session stays open.
    if (*pack) {
      putReceived(std::move(*pack));
      last_pack_received_ = env_->now();
    }
  }
  sleepFor(kAfterPack);
}

void Transport::putReceived(std::unique_ptr<Pack> pack) {
  // The receive task is the queue's only producer: once there is room, Put
  // does not block. Waiting here instead keeps the task stoppable.
  while (recv_queue_.Size() >= recv_queue_.Capacity()) {
    // On a stop the pack is dropped.
    if (!sleepFor(kFullQueuePoll)) return;
  }
  recv_queue_.Put(std::move(pack));
}

// Checks once at once, then after each interval; a fault in one check does not end the task.
void Transport::livenessTask() {
  const std::int64_t limit = env_->timings.liveness_limit.count();
  do {
    try {
      closeConnectionIfInvalid(limit);
    } catch (...) {
      log::Error("Receiver.closeConnectionIfInvalid", FaultText());
    }
  } while (sleepFor(env_->timings.liveness_interval));
}

// The receive task reads without a deadline, so closing from this thread is what ends its wait on
// a silent connection.
void Transport::closeConnectionIfInvalid(std::int64_t limitMs) {
  auto session = GetTcpSession();
  if (!session) return;
  const std::int64_t started = session->Started.load();
  const std::int64_t last = last_pack_received_.load();
  const std::int64_t now = env_->now();
  if (!ShouldCloseSilentSession(started, last, now, session_ping_check_.load(), limitMs)) return;
  log::Debug("Closing connection LastPackReceived:", (now - last) / 1000, " secs ago");
  session->Close();
}

}  // namespace ostrel::net
