// ostrel-collector: the development collection server and its helpers.
#include <iostream>
#include <string>

#include "collector/cli.h"
#include "collector/stop_signals.h"

int main(int argc, char** argv) {
  using namespace ostrel::collector;
  if (argc < 2) {
    std::cerr << Usage();
    return 2;
  }
  std::string command = argv[1];
  // The argument check above guarantees argv + 2 is no further than the end; with only a command
  // given, args is empty.
  Args args(argv + 2, argv + argc);
  if (command == "license") return RunLicense(args, std::cout, std::cerr);
  if (command == "serve") {
    // The queue is declared before the watcher because locals are destroyed in reverse: the
    // jthread is joined while the queue still exists.
    ostrel::BlockingQueue<int> stop(1);
    std::jthread watcher = WatchStopSignals(stop);
    return RunServe(args, std::cout, std::cerr, stop);
  }
  if (command == "request") return RunRequest(args, std::cout, std::cerr);
  if (command == "agents") return RunAgents(args, std::cout, std::cerr);
  if (command == "help" || command == "--help" || command == "-h") {
    // Requested help goes to standard output with status 0, unlike the misuse cases, which use
    // standard error and status 2.
    std::cout << Usage();
    return 0;
  }
  std::cerr << "ostrel-collector: unknown command " << command << "\n\n" << Usage();
  return 2;
}
