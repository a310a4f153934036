/*
 * Supplies the line ending of Windows text, carriage return then line feed.
 */
#include "platform/line_separator.h"

namespace ostrel::platform {

const char* NativeLineSeparator() { return "\r\n"; }

}  // namespace ostrel::platform
