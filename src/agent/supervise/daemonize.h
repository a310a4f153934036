// The service process as the supervisor of a foreground child.
#pragma once

#include <memory>

#include "agent/boot/boot.h"

namespace ostrel::supervise {

// Sets the supervision up (on background tasks) and returns. A value on the stop queue
// means the service is stopping.
void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue);

}  // namespace ostrel::supervise
