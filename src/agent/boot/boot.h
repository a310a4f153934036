// The agent's body: everything it does once it runs starts here.
#pragma once

#include "util/blocking_queue.h"

namespace ostrel::boot {

// A value on the stop queue tells the agent to stop polling.
using StopQueue = BlockingQueue<bool>;

// Runs the agent until a value is on the stop queue (the queue is only tested, never
// waited on). Returns early only when a fault ended the boot.
void BootWindowsService(StopQueue& stopQueue);

// Copies the configuration's switches into the log, the named loops and the transport;
// at boot and every 5 seconds from the agent-information loop.
void updateFromAgentConfig();

}  // namespace ostrel::boot
