#include "agent/supervise/child_output.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace ostrel::supervise {

bool BoundChildOutput(const std::string& path, std::uintmax_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= max_bytes) return false;
  // Copied through streams rather than the system's file copy, which may refuse a file
  // that another process holds open for writing.
  {
    std::ifstream from(path, std::ios::binary);
    std::ofstream to(path + ".1", std::ios::binary | std::ios::trunc);
    if (!from || !to) return false;
    to << from.rdbuf();
    to.flush();
    if (!to) return false;
  }
  fs::resize_file(path, 0, ec);
  return !ec;
}

}  // namespace ostrel::supervise
