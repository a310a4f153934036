// The event type of a Windows event log record (EVENTLOGRECORD.EventType, one of the
// EVENTLOG_*_TYPE values) as the management classes number it: 1 error, 2 warning,
// 3 information, 4 audit success, 5 audit failure. EVENTLOG_SUCCESS (0) is information,
// as Event Viewer shows it. Plain mapping, so it is tested anywhere.
#pragma once

#include <cstdint>

namespace ostrel::platform {

std::uint16_t EventTypeOfLogType(std::uint16_t log_type);

}  // namespace ostrel::platform
