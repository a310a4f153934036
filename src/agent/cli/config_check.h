// `ostrel-agent check`: reads the configuration file the agent would read, with the agent's
// own loader and parsers, and lists every problem with its line, so that an operator (or
// the service manager before a start) learns what is wrong before the agent runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

struct CheckFinding {
  int line = 0;          // 0: the file as a whole
  bool warning = false;  // a warning does not fail the check
  std::string message;
};

struct CheckReport {
  std::string path;
  std::vector<CheckFinding> findings;  // by line; whole-file findings last
  std::size_t keys = 0;

  std::size_t Errors() const;
  std::size_t Warnings() const;
  bool Ok() const { return Errors() == 0; }
};

// Checks a configuration file's contents; nothing for a file that does not exist.
CheckReport CheckConfiguration(const std::string& path, const std::optional<std::string>& contents);

// Every finding as "<path> line <n>: [warning: ]<message>", then one summary line.
std::string FormatCheckReport(const CheckReport& report);

// The known key (or key family with the rest of the key) nearest to an unknown key by
// edit distance.
std::string NearestKnownKey(std::string_view key);

// Edit distance: insertions, deletions and substitutions of single bytes.
std::size_t EditDistance(std::string_view a, std::string_view b);

// Checks the file the agent reads ($OSTREL_HOME, $OSTREL_CONFIG), prints the report on
// standard output and gives the exit status: 0 without problems, 1 with.
int RunCheck();

}  // namespace ostrel::cli
