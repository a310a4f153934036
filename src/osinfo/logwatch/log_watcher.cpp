/*
 * Calls both start functions in turn on the caller's thread, files first.
 */
#include "osinfo/logwatch/log_watcher.h"

#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/file_log_watcher.h"

namespace ostrel::osinfo {

void InitLogWatcher() {
  InitFileLogWatcher();
  InitEventLogWatcher();
}

}  // namespace ostrel::osinfo
