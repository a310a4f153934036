// Broken-down local time of the host.
#pragma once

#include <ctime>

namespace ostrel::platform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

}  // namespace ostrel::platform
