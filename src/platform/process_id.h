// The id of the running process.
#pragma once

namespace ostrel::platform {

int CurrentProcessId();

}  // namespace ostrel::platform
