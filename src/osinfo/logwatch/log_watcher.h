// Starting the two watchers that feed the log event task.
#pragma once

namespace ostrel::osinfo {

// The log file watcher, then the event log watcher; later calls do nothing.
void InitLogWatcher();

}  // namespace ostrel::osinfo
