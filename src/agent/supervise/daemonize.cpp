#include "agent/supervise/daemonize.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "agent/service/background_task.h"
#include "agent/service/fatal.h"
#include "agent/service/process_exit.h"
#include "agent/supervise/child_watch.h"
#include "agent/supervise/pipe_listener.h"
#include "platform/executable_path.h"
#include "platform/heartbeat_pipe.h"
#include "util/log.h"

namespace ostrel::supervise {

namespace {

// The pipe's supervisor lock, held until the process ends.
std::unique_ptr<platform::SupervisorLock>& HeldLock() {
  static std::unique_ptr<platform::SupervisorLock> lock;
  return lock;
}

}  // namespace

Error TakeSupervisorLock(const std::string& pipe) {
  auto lock = platform::LockHeartbeatPipe(pipe);
  if (!lock) return lock.Err();
  HeldLock() = std::move(*lock);
  return Error();
}

namespace {

[[noreturn]] void Refuse(const Error& err) {
  log::Error("ostrel.daemonize cannot supervise:", err.Message());
  const std::string line = service::FatalLine("cannot supervise the agent: " + err.Message(), std::time(nullptr));
  std::fwrite(line.data(), 1, line.size(), stderr);
  service::EndProcess(service::kFatalStatus);
}

}  // namespace

void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue) {
  if (Error err = TakeSupervisorLock(platform::HeartbeatPipePath())) Refuse(err);
  // The pipe is made before anything else: a name that another process holds (Windows:
  // made first to catch the child's connection) ends the supervisor here, as a second
  // supervisor does.
  auto listener = platform::ListenHeartbeatPipe(platform::HeartbeatPipePath());
  if (!listener) Refuse(listener.Err());
  auto first = std::make_shared<std::unique_ptr<platform::HeartbeatListener>>(std::move(*listener));
  // Every child starts from the path this process was started from, looked up now while
  // it still names this executable: an upgrade may rename a new one over it later.
  Result<std::string> program = platform::ExecutablePath();
  // The service handler reports "running" at once; the set-up runs beside it.
  service::StartBackgroundTask("daemonize", [stopQueue, program, first] {
    auto health = std::make_shared<HealthQueue>(0);
    auto current = std::make_shared<CurrentChild>();
    log::Debug("ostrel.daemonize step -1 start listening ");
    StartPipeListener(HostPipeListener(std::move(*first)), current, health);
    std::this_thread::sleep_for(kPipeFirstPause);  // so that the pipe exists before the first child
    StartChildWatch(std::make_shared<ChildWatch>(HostChildWatch(program), stopQueue, health, current));
  });
}

}  // namespace ostrel::supervise
