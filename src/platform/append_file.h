// A log file that several processes write at once (the supervisor and its child share
// error.log): every write goes to the file's end, the descriptor is not inherited by
// started programs, and a lock shared by all writers of the file orders their rotations.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/log_file.h"
#include "util/result.h"

namespace ostrel::platform {

class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends the text whole at the file's current end, whoever else wrote since.
  virtual Error Write(std::string_view text) = 0;
  // Which file this handle writes, wherever its name went.
  virtual Result<FileIdentity> Identity() = 0;
  // Waits for, then holds, the lock every writer of this file takes before it looks at
  // the file's size and rotates it. Writing needs no lock.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Opens the file for appending, created with mode 0640 (owner writes, group reads) when
// missing. Others may rename or delete it while it is open.
Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path);

}  // namespace ostrel::platform
