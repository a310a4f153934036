/*
 * Finds the running program's path by reading the /proc/self/exe link, and gets its directory by
 * cutting that path at the last slash.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/executable_path.h"

namespace ostrel::platform {

Result<std::string> ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    // readlink cuts a long target short without an error, so a result that fills the buffer is
    // retried: 4096 bytes in 4096 leads to 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (1u << 20)) return Error("executable path too long");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> ExecutableDir() {
  auto path = ExecutablePath();
  if (!path) return path.Err();
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return Error("executable path has no directory: " + *path);
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

}  // namespace ostrel::platform
