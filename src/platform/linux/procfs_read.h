// Whole reads of small kernel files (procfs, sysfs), whose size is unknown until read.
#pragma once

#include <string>

namespace ostrel::platform::procfs {

// Reads the file into out (replacing it). 0, or the errno of the failure.
int ReadKernelFile(const char* path, std::string& out);
inline int ReadKernelFile(const std::string& path, std::string& out) {
  return ReadKernelFile(path.c_str(), out);
}

// The target of a symbolic link into out. 0, or the errno of the failure.
int ReadLink(const char* path, std::string& out);

}  // namespace ostrel::platform::procfs
