// The send side: the send queue's consumer and the keep-alive.
#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "net/fault_text.h"
#include "net/frame.h"
#include "net/protect.h"
#include "net/transport.h"
#include "platform/thread_name.h"
#include "security/security_master.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::net {
namespace {}  // namespace

void Transport::InitSender() {
  std::lock_guard lock(init_mutex_);
  if (sender_started_ || stopping()) return;
  sender_started_ = true;
  send_thread_ = std::jthread([this] {
    platform::NameThisThread("net-send");
    sendTask();
  });
  keep_alive_thread_ = std::jthread([this] {
    platform::NameThisThread("net-keepalive");
    keepAliveTask();
  });
}

void Transport::Send(std::uint8_t flag, std::unique_ptr<Pack> pack) {
  InitSender();
  auto session = GetTcpSession();
  if (!session || !session->HasConnection()) return;
  // A pack built while the agent was still waiting for its access key or its first
  // handshake carries no project code or agent id; now both are known.
  if (pack) {
    auto& master = secure::GetSecurityMaster();
    if (pack->Pcode == 0) pack->Pcode = master.PCODE.load();
    if (pack->Oid == 0) pack->Oid = master.OID.load();
  }
  send_queue_.Put(TcpSend{flag, std::move(pack)});
}

void Transport::sendTask() {
  SenderState state;
  state.expected_level = config()->CypherLevel;
  state.last_time_sync = std::chrono::steady_clock::now();
  while (!stopping()) {
    // Stop puts an empty entry to end this wait; when the queue is full the task is not
    // waiting and sees the stop after the entry it takes.
    TcpSend entry = send_queue_.Take();
    if (stopping()) continue;
    // One entry's fault is logged and costs only that entry.
    PanicLogger([&] { Safe("sender.runSend", [&] { runSend(std::move(entry), state); }); });
  }
}

void Transport::runSend(TcpSend entry, SenderState& state) {
  auto session = GetTcpSession();
  auto& security = secure::GetSecuritySession();
  if (!session || !session->HasConnection()) {
    log::Debug("Sender.runSend waiting for session to open");
    return;
  }
  const int level = config()->CypherLevel;
  if (level != state.expected_level) {
    // The next connection makes a new handshake at the new level.
    state.expected_level = level;
    log::Debug("Sender.runSend CypherLevel mismatch");
    session->Close();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (now - state.last_time_sync > env_->timings.send_time_sync) {
    session->Send(framecode::kTimeSync, TimeSyncRequestBody(env_->now()));
    state.last_time_sync = now;
  }
  if (!entry.pack) return;
  const std::int16_t type = entry.pack->GetPackType();
  if (level == 0) {
    session->Send(entry.flag, ToBytesPack(*entry.pack));
    return;
  }
  const SendMode mode = SendModeOf(entry.flag);
  auto cypher = security.Cypher.Load();
  if (mode != SendMode::kPlain && !cypher) return;
  auto body = ProtectBody(entry.flag, ToBytesPack(*entry.pack), level, cypher.get());
  bool ok = body && session->Send(entry.flag, *body);
  switch (mode) {
    case SendMode::kHide:
      if (ok) {
        log::Debug("send hide success pack type:", type);
      } else {
        log::Debug("[ostrel_debug] send hide failed");
      }
      break;
    case SendMode::kSecure:
      if (ok) {
        log::Debug("send ssecure success pack type:", type);
      } else {
        log::Debug("[ostrel_debug] send secure failed");
      }
      break;
    case SendMode::kPlain:
      if (ok) {
        log::Debug("send success pack type:", type);
      } else {
        log::Debug("[ostrel_debug] send failed");
      }
      break;
  }
}

void Transport::keepAliveTask() {
  do {
    sendKeepAlive();
  } while (sleepFor(env_->timings.keep_alive));
}

void Transport::sendKeepAlive() {
  try {
    // The pack is built once a session is connected: before, the access key may not be
    // read nor the agent id decided, and the header would carry project code and agent
    // id 0.
    auto session = GetTcpSession();
    if (!session || !session->HasConnection()) return;
    auto& master = secure::GetSecurityMaster();
    auto pack = std::make_unique<ParamPack>();
    pack->Pcode = master.PCODE.load();
    pack->Oid = master.OID.load();
    pack->Time = env_->now();
    pack->Id = 1;
    Send(0, std::move(pack));
  } catch (...) {
    log::Error("Sender.sendKeepAlive", FaultText());
  }
}

}  // namespace ostrel::net
