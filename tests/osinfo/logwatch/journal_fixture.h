// Real journal files for the event log tests, written by systemd-journal-remote from the
// journal export format.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel::testing {

inline std::string JournalRemote() {
  for (const char* p : {"/usr/lib/systemd/systemd-journal-remote", "/lib/systemd/systemd-journal-remote"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// One entry: its fields (MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, _TRANSPORT, ...).
using JournalEntry = std::map<std::string, std::string>;

// Appends the entries to a journal file (created when missing), stamped from
// `first_usec` on, one second apart.
inline void AppendJournal(const std::string& path, const std::vector<JournalEntry>& entries,
                          std::uint64_t first_usec) {
  std::string command = JournalRemote() + " -o " + path + " - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  static std::uint64_t monotonic = 1;
  std::uint64_t usec = first_usec;
  for (const auto& fields : entries) {
    std::string text = "__REALTIME_TIMESTAMP=" + std::to_string(usec) +
                       "\n__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic++) +
                       "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
    for (const auto& [k, v] : fields) text += k + "=" + v + "\n";
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), pipe);
    usec += 1'000'000;
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;
}

}  // namespace ostrel::testing
