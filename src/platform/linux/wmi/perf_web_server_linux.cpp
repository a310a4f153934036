// Linux has no web-server performance classes: their queries fail as on a Windows host
// without the web server.
#include "platform/wmi_perf_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_PerfFormattedData_W3SVC_WebService>& out) {
  out.clear();
  return Error(std::string(Win32_PerfFormattedData_W3SVC_WebService::kClass) +
               ": no such class on this host");
}

Error QueryRows(std::vector<Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues>& out) {
  out.clear();
  return Error(std::string(Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues::kClass) +
               ": no such class on this host");
}

}  // namespace ostrel::platform
