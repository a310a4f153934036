#include "agent/supervise/daemonize.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/child_watch.h"
#include "agent/supervise/pipe_listener.h"
#include "util/log.h"

namespace ostrel::supervise {

void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue) {
  // The service handler reports "running" at once; the set-up runs beside it.
  service::StartBackgroundTask("daemonize", [stopQueue] {
    auto health = std::make_shared<HealthQueue>(0);
    auto current = std::make_shared<CurrentChild>();
    log::Debug("ostrel.daemonize step -1 start listening ");
    StartPipeListener(HostPipeListener(), current, health);
    std::this_thread::sleep_for(kPipeFirstPause);  // so that the pipe exists before the first child
    StartChildWatch(std::make_shared<ChildWatch>(HostChildWatch(), stopQueue, health, current));
  });
}

}  // namespace ostrel::supervise
