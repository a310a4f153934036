/*
 * Runs a control request on the caller's thread inside a guard and sends the same pack back when
 * its command asks for a reply. Peer lists are the exception: they go to a task of their own, so
 * the caller does not wait for them. A one-place queue and a running flag, both used under
 * peer_mutex_, keep that to one task at a time working on the newest list.
 */
#include "agent/control/control_processor.h"

#include <thread>

#include "agent/control/control_commands.h"
#include "agent/control/handle/netstat.h"
#include "agent/control/handle/peer_list.h"
#include "agent/data/data_channels.h"
#include "platform/thread_name.h"
#include "security/security_master.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::control {
namespace {

void StartDetached(std::function<void()> work) {
  // Without detach the temporary jthread would join at the end of the statement, and the caller
  // would wait for the work.
  std::jthread([work = std::move(work)] {
    platform::NameThisThread("control-request");
    PanicLogger(work);
  }).detach();
}

// The request becomes the reply: the request number moves to Response, the header names
// this agent.
void SendReply(std::unique_ptr<ParamPack> p) {
  // A request number of 0 leaves Response as it is; the pack is sent either way.
  if (p->Request != 0) {
    p->Response = p->Request;
    p->Request = 0;
  }
  auto& master = secure::GetSecurityMaster();
  p->Pcode = master.PCODE.load();
  p->Oid = master.OID.load();
  data::SendSecure(std::move(p));
}

}  // namespace

// remote_ is chosen from options_, so options_ has to stay declared before it in the class.
ControlProcessor::ControlProcessor(ControlOptions options)
    : options_(std::move(options)), remote_(options_.remote ? *options_.remote : ProcessRemoteCmd()) {
  if (!options_.netstat) options_.netstat = NetStat;
  if (!options_.update_peers) options_.update_peers = UpdatePeerList;
  if (!options_.start_task) options_.start_task = StartDetached;
}

void ControlProcessor::Process(std::unique_ptr<ParamPack> request) {
  if (!request) return;
  PanicLogger([&] {
    Safe("control.process", [&] {
      // The command works on the pack by reference, and ownership moves on only after it returns
      // true. If it throws, the pack is dropped here unsent.
      if (handle(*request)) SendReply(std::move(request));
    });
  });
}

bool ControlProcessor::handle(ParamPack& p) {
  const ConfigAccess& config = options_.config;
  switch (p.Id) {
    case cmd::kKeepAlive:
      log::Debug("ControlHandler Keep Alive Received");
      return false;
    case cmd::kConfigRead:
      AddConfiguration(p, config);
      return true;
    case cmd::kThreadList:
      AddThreadList(p);
      return true;
    case cmd::kEnvironment:
      AddEnvironment(p);
      return true;
    case cmd::kReleaseMemory:
      ReleaseMemory(p);
      return true;
    case cmd::kConfigWrite:
      ChangeConfiguration(p, config);
      return true;
    case cmd::kFileList:
      AddViewableFiles(p, config);
      return true;
    case cmd::kFileRead:
      AddFileWindow(p, config);
      return true;
    case cmd::kNetStat:
      p.PutMap("netstat", options_.netstat());
      return true;
    case cmd::kRemoteCmd:
      remoteCommand(p);
      return true;
    case cmd::kPeerList:
      peerList(p);
      return false;
    case cmd::kHeapDump:
      HandleHeapDump(p, config);
      return true;
    // An unknown id gets no reply.
    default:
      return false;
  }
}

void ControlProcessor::remoteCommand(ParamPack& p) {
  const std::string command = p.GetString("cmd");
  log::Debug("ControlHandler.process REMOTE_CMD ", command);
  // Any other "cmd" adds no "result", yet the pack still goes back as the reply.
  if (command == "list") {
    p.PutMap("result", remote_.GetCommandList());
  } else if (command == "exec") {
    p.PutMap("result", remote_.Execute(p.GetString("script"), p.GetList("args")));
  }
}

void ControlProcessor::peerList(const ParamPack& p) {
  if (options_.config.Get()->SampleType == "basic") return;
  auto peers = p.GetMap("peers");
  {
    std::lock_guard lock(peer_mutex_);
    (void)waiting_peers_.TryTake();  // replaced by the newer list
    (void)waiting_peers_.TryPut(std::move(peers));
    // The running task takes its next list under this same lock before it may end, so it will find
    // the one just put.
    if (peer_task_running_) return;
    peer_task_running_ = true;
  }
  // Called after the lock is released, since runPeerUpdates takes it too. The work holds a plain
  // this, so the processor must outlive the task.
  options_.start_task([this] { runPeerUpdates(); });
}

// Runs the waiting updates one after another and ends when none waits.
void ControlProcessor::runPeerUpdates() {
  for (;;) {
    std::shared_ptr<MapValue> peers;
    {
      std::lock_guard lock(peer_mutex_);
      auto next = waiting_peers_.TryTake();
      if (!next) {
        // Cleared under the same lock that found the queue empty. Were the lock dropped in
        // between, a list put there would see a running task and then wait with none to take it.
        peer_task_running_ = false;
        return;
      }
      peers = std::move(*next);
    }
    // A fault of one update ends only that update.
    PanicLogger([&] { options_.update_peers(peers); });
  }
}

ControlProcessor& ProcessControlProcessor() {
  static NoDestructor<ControlProcessor> processor;
  return *processor;
}

void HandleRequest(std::unique_ptr<ParamPack> request) {
  ProcessControlProcessor().Process(std::move(request));
}

}  // namespace ostrel::control
