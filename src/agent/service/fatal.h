// The fatal log: a message on standard error behind the local date and time; the caller
// then ends the process with status 1.
#pragma once

#include <ctime>
#include <string>

namespace ostrel::service {

inline constexpr int kFatalStatus = 1;
inline constexpr int kUsageStatus = 2;

// "2024/01/02 15:04:05 message\n" in local time.
std::string FatalLine(const std::string& message, std::time_t when);

}  // namespace ostrel::service
