// Whole-file access for small files that the agent owns (its configuration file):
// status, reading, a flushed write, permission copy, atomic rename and removal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ostrel::platform {

struct FileInfo {
  std::int64_t mod_time_seconds = 0;  // modification time, whole seconds since the Unix epoch
  std::int64_t size = 0;              // bytes
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Status of an existing file; the error text carries the system's reason.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // The whole contents.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Creates path afresh (an existing file is removed first) readable and writable by the
  // owner only, writes content and flushes it to the disk before returning.
  virtual Error WriteFileSynced(const std::string& path, std::string_view content) = 0;
  // Gives `to` the permission bits and the owner of `from` (where the system has them).
  virtual Error CopyPermissions(const std::string& from, const std::string& to) = 0;
  // Moves `from` over `to` in one step: a reader sees either the old or the new file.
  virtual Error ReplaceFile(const std::string& from, const std::string& to) = 0;
  virtual Error RemoveFile(const std::string& path) = 0;
  // The file a path names once every symbolic link in it is followed (the path itself when
  // it holds none); the file must exist.
  virtual Result<std::string> ResolveLinks(const std::string& path) = 0;
};

// The host's file system.
FileSystem& LocalFileSystem();

// The separator between directory and file name: '/' or '\\'.
char PathSeparator();

}  // namespace ostrel::platform
