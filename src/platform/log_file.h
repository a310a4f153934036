// Watched log files: a file kept open by handle while it is followed, so that a file
// renamed away by rotation can still be read to its end, and the file's identity
// (device + inode, or volume serial + file index) that tells a rotated name from the
// file followed so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace ostrel::platform {

// Which file a name or handle reaches: equal identities are the same file.
struct FileIdentity {
  std::uint64_t volume = 0;  // device number, or volume serial number
  std::uint64_t index = 0;   // inode number, or file index
  bool operator==(const FileIdentity&) const = default;
};

struct LogFileStatus {
  FileIdentity identity;
  std::int64_t size = 0;         // bytes
  std::int64_t mod_time_ns = 0;  // modification time, nanoseconds since the Unix epoch
  std::uint32_t mode = 0;        // permission bits (0444 or 0666 on Windows)
  std::uint32_t links = 1;       // names the file has; 0 once it was deleted (or, on
                                 // Windows, is waiting for its last handle to close)
  bool regular = true;           // a plain file, not a directory or device
};

class LogFileHandle {
 public:
  virtual ~LogFileHandle() = default;
  // The status of the open file, wherever its name went.
  virtual Result<LogFileStatus> Status() = 0;
  // Reads up to `size` bytes at `offset`; 0 at the end of the file.
  virtual Result<std::size_t> ReadAt(std::int64_t offset, char* buffer, std::size_t size) = 0;
};

// The status of the file a path names; nullopt when nothing exists there.
Result<std::optional<LogFileStatus>> StatLogFile(const std::string& path);

// Opens a file for reading without stopping others from writing, renaming or deleting it.
// Never waits for a writer (a FIFO), and refuses anything that is not a regular file.
Result<std::unique_ptr<LogFileHandle>> OpenLogFile(const std::string& path);

// Why a path that is no regular file is not read.
inline const char* NotRegularText() {
  return "not a regular file (a pipe, device or directory); only regular files are watched, "
         "configure the file the program writes";
}

// The permission bits as `ls -l` shows them ("-rw-r--r--").
std::string FileModeText(const LogFileStatus& status);

}  // namespace ostrel::platform
