// The host's line separator for text files the agent writes.
#pragma once

namespace ostrel::platform {

// "\r\n" on Windows, "\n" elsewhere.
const char* NativeLineSeparator();

}  // namespace ostrel::platform
