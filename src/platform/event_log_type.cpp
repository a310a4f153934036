/*
 * Maps a record's type through a stateless switch that compares the whole value, not single bits.
 */
#include "platform/event_log_type.h"

namespace ostrel::platform {

std::uint16_t EventTypeOfLogType(std::uint16_t log_type) {
  switch (log_type) {
    case 0x0000:  // EVENTLOG_SUCCESS
    case 0x0004:  // EVENTLOG_INFORMATION_TYPE
      return 3;
    case 0x0001:  // EVENTLOG_ERROR_TYPE
      return 1;
    case 0x0002:  // EVENTLOG_WARNING_TYPE
      return 2;
    case 0x0008:  // EVENTLOG_AUDIT_SUCCESS
      return 4;
    case 0x0010:  // EVENTLOG_AUDIT_FAILURE
      return 5;
    default:
      // A combination such as 0x0003 also ends here, as 0, outside the numbers 1 to 5.
      return 0;
  }
}

}  // namespace ostrel::platform
