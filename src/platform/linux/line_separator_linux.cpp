/*
 * Gives the line ending for Linux text, a single newline.
 */
#include "platform/line_separator.h"

namespace ostrel::platform {

const char* NativeLineSeparator() { return "\n"; }

}  // namespace ostrel::platform
