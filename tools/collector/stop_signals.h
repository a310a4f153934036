// Ending a served collector cleanly on Ctrl-C or a termination request, so that
// its agents see their connections close and its control socket goes away.
#pragma once

#include <thread>

#include "util/blocking_queue.h"

namespace ostrel::collector {

// Blocks SIGINT and SIGTERM for the calling thread and every thread started
// after it (call it before any other), and watches for them on a thread of
// its own: the first puts its number on `stop`; a second one ends the process
// at once. The watcher ends with the returned thread.
std::jthread WatchStopSignals(BlockingQueue<int>& stop);

}  // namespace ostrel::collector
