// Stack traces of the calling thread, for the fault log.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

// Return addresses of the calling thread's frames, innermost first, at most `max_frames`.
// `skip` frames above the caller of CaptureStack are dropped.
std::vector<void*> CaptureStack(int skip = 0, int max_frames = 64);

// One line per frame in the platform's own form, each ended by a line feed.
std::string DescribeStack(const std::vector<void*>& frames);

}  // namespace ostrel::platform
