// What the agent tells about itself: its options, commands, environment variables, files
// and exit statuses. `--help` and the manual page ostrel-agent(8) are both made from these
// tables, so the two cannot drift apart.
#pragma once

#include <span>
#include <string_view>

namespace ostrel::cli {

struct HelpEntry {
  std::string_view name;  // "sample [-json]", "OSTREL_HOME", "$OSTREL_LOG_DIR/error.log", "78"
  std::string_view text;  // one paragraph, without line breaks
};

struct OptionEntry {
  std::string_view name;   // without the dash
  std::string_view value;  // "string"
  std::string_view usage;  // the option summary's own text
  std::string_view text;   // what the manual page says about it
};

std::span<const OptionEntry> OptionHelp();
std::span<const HelpEntry> CommandHelp();
std::span<const HelpEntry> EnvironmentHelp();
std::span<const HelpEntry> FileHelp();
std::span<const HelpEntry> ExitStatusHelp();

}  // namespace ostrel::cli
