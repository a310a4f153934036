// Command-line options and the command word.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::cli {

struct CommandLine {
  std::string ostrelip;  // "-ostrelip": collection-server addresses for `test`, "/"-separated
  std::string license;   // "-license": access key for `test`
  std::optional<std::string> command;  // first positional argument, lower-cased
  std::vector<std::string> arguments;  // the arguments after the command word, as given
};

struct ParseOutcome {
  std::optional<CommandLine> line;  // absent: stop with `exit_code`
  int exit_code = 0;
  std::string message;  // what to print on standard error when stopping
};

// Single-dash (or double-dash) options, value after "=" or as the next
// argument, options end at the first positional argument or "--".
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// The option summary printed for an unknown option.
std::string OptionSummary(const std::string& program);

// What -h and --help print: the option summary and every command word.
std::string HelpText(const std::string& program);

// "%s\n\nusage: %s <command>\n..." filled with the message and the program path.
std::string UsageText(const std::string& message, const std::string& program);

std::string VersionMessage();

// The command is `check` or `sample`, which read the configuration file themselves and
// report what is wrong with it, so nothing may load it (and stop the process) before them.
bool IsConsoleCommand(const std::vector<std::string>& args);

}  // namespace ostrel::cli
