#include <string>
#include <vector>

#include "agent/cli/command_line.h"
#include "agent/service/process_exit.h"
#include "agent/service/run_main.h"
#include "config/config.h"
#include "net/net.h"
#include "osinfo/wmi/wmi.h"
#include "platform/background_scheduling.h"
#include "platform/heap.h"
#include "platform/line_separator.h"

int main(int argc, char** argv) {
  ostrel::platform::UseOneHeapForAllThreads();
  ostrel::platform::ScheduleAsBackgroundWork();
  std::vector<std::string> args(argv, argv + argc);
  ostrel::config::SetLineSeparator(ostrel::platform::NativeLineSeparator());
  // `check` and `sample` read the configuration themselves (sample initialises WMI after).
  if (!ostrel::cli::IsConsoleCommand(args)) ostrel::wmi::InitializeWmi();

  ostrel::service::MainCommands commands = ostrel::service::HostCommands(args);
  // The transport's synchronous connection test ends the process itself on failure.
  commands.test = [](const std::string& ostrelip, const std::string& license) {
    ostrel::net::NetSyncTest(ostrelip, license);
    return ostrel::Error();
  };

  // Background tasks may still run: end without running destructors under them.
  ostrel::service::EndProcess(ostrel::service::RunMain(args, commands));
}
