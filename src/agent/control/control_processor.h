// Handling of one control request: the command named by the request's Id runs, and most
// commands send the request back as the reply with their results added.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/control/config_access.h"
#include "agent/control/handle/remote_cmd.h"
#include "lang/pack/param_pack.h"
#include "util/blocking_queue.h"

namespace ostrel::control {

// Request ids.
namespace cmd {
inline constexpr std::int32_t kKeepAlive = 1;
inline constexpr std::int32_t kConfigRead = 4;
inline constexpr std::int32_t kThreadList = 7;
inline constexpr std::int32_t kEnvironment = 12;
inline constexpr std::int32_t kReleaseMemory = 13;
inline constexpr std::int32_t kConfigWrite = 14;
inline constexpr std::int32_t kFileList = 22;
inline constexpr std::int32_t kFileRead = 23;
inline constexpr std::int32_t kNetStat = 28;
inline constexpr std::int32_t kRemoteCmd = 33;
inline constexpr std::int32_t kPeerList = 34;
inline constexpr std::int32_t kHeapDump = 38;
}  // namespace cmd

struct ControlOptions {
  ConfigAccess config;                                          // default: the process-wide configuration
  RemoteCmd* remote = nullptr;                                  // default: the process-wide remote commands
  std::function<std::shared_ptr<MapValue>()> netstat;           // default: NetStat
  std::function<void(std::shared_ptr<MapValue>)> update_peers;  // default: UpdatePeerList
  // Starts work on a task of its own and does not wait for it; default: a new thread.
  std::function<void(std::function<void()>)> start_task;
};

class ControlProcessor {
 public:
  explicit ControlProcessor(ControlOptions options = {});

  // Handles one request to its end as the guarded step "control.process": a fault in the
  // command is logged and sends no reply.
  void Process(std::unique_ptr<ParamPack> request);

 private:
  // Runs the command; true when the request goes back as the reply.
  bool handle(ParamPack& p);
  void remoteCommand(ParamPack& p);
  void peerList(const ParamPack& p);
  void runPeerUpdates();

  ControlOptions options_;
  RemoteCmd& remote_;
  // One peer-greeting pass at a time: a request that comes while one runs waits here, and
  // a later one replaces it (the newest list is the one that counts).
  std::mutex peer_mutex_;
  BlockingQueue<std::shared_ptr<MapValue>> waiting_peers_{1};
  bool peer_task_running_ = false;  // under peer_mutex_
};

// The process-wide processor, the one the control handler uses.
ControlProcessor& ProcessControlProcessor();
// One request handled by the process-wide processor.
void HandleRequest(std::unique_ptr<ParamPack> request);

}  // namespace ostrel::control
