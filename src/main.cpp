#include <cstdio>
#include <string>
#include <vector>

#include "agent/cli/command_line.h"
#include "net/net.h"

namespace {

int Usage(const std::string& message, const std::string& program) {
  std::fputs(ostrel::cli::UsageText(message, program).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string program = args.empty() ? "ostrel-agent" : args[0];
  auto parsed = ostrel::cli::ParseCommandLine(args);
  if (!parsed.line) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exit_code;
  }
  const auto& line = *parsed.line;
  if (!line.command) return Usage("no command specified", program);
  const std::string& command = *line.command;
  if (command == "version") return Usage(ostrel::cli::VersionMessage(), program);
  if (command == "test") {
    ostrel::net::NetSyncTest(line.ostrelip, line.license);  // ends the process on failure
    return 0;
  }
  return Usage("invalid command " + command, program);
}
