// The number of logical processors this process may run on.
#pragma once

namespace ostrel::platform {

// At least 1.
int UsableProcessorCount();

}  // namespace ostrel::platform
