// The child's output file (its standard output and standard error) kept to a bounded size.
// The child holds the file open for appending for its whole life, so the file cannot be
// renamed away from it: once it passes the limit its content is copied to "<path>.1"
// (replacing the older copy) and the file is cut to nothing, and the child's next write
// lands at the new end. Lines written between the copy and the cut are lost; at most the
// limit twice over (plus what the child writes between two looks) stays on disk.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::supervise {

inline constexpr std::uintmax_t kChildOutputLimit = 10u * 1024 * 1024;

// True when the file was over max_bytes and has been moved to "<path>.1". A missing file,
// or one that cannot be copied or cut, is left as it is.
bool BoundChildOutput(const std::string& path, std::uintmax_t max_bytes);

}  // namespace ostrel::supervise
