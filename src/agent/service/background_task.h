// Background tasks that run until the process ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ostrel::service {

// Runs body on a thread of its own inside a fault boundary (a fault is written to the
// agent log). The thread is never joined: the process ends without waiting for it.
void StartBackgroundTask(std::string name, std::function<void()> body);

// Tasks started so far (finished ones included).
std::size_t BackgroundTaskCount();

}  // namespace ostrel::service
