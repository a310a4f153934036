// The service process as the supervisor of a foreground child.
#pragma once

#include <chrono>
#include <memory>

#include "agent/boot/boot.h"

namespace ostrel::supervise {

// The pipe listener starts this long before the first child.
inline constexpr std::chrono::milliseconds kPipeFirstPause{1000};

// Sets the supervision up (on background tasks) and returns: the pipe listener, then the
// child watch, which starts "<this executable> foreground" and replaces it as needed. A value on the stop
// queue means the service is stopping.
void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue);

}  // namespace ostrel::supervise
