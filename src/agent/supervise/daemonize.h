// The service process as the supervisor of a foreground child.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/boot/boot.h"
#include "util/result.h"

namespace ostrel::supervise {

// The pipe listener starts this long before the first child.
inline constexpr std::chrono::milliseconds kPipeFirstPause{1000};

// Sets the supervision up (on background tasks) and returns: the pipe listener, then the
// child watch, which starts "<this executable> foreground" and replaces it as needed. A value on the stop
// queue means the service is stopping.
// A second supervisor of the same pipe (a console "debug" run beside the service) ends
// at once with a fatal message and exit status 1, before it touches the pipe.
void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue);

// Takes the pipe's supervisor lock for the rest of the process's life; fails while
// another live supervisor holds it.
Error TakeSupervisorLock(const std::string& pipe);

}  // namespace ostrel::supervise
