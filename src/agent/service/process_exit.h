// Ending the agent process from any thread.
#pragma once

namespace ostrel::service {

// Flushes the standard streams and ends the process with status at once, without running
// destructors under background tasks that are still going.
[[noreturn]] void EndProcess(int status);

}  // namespace ostrel::service
