// /proc/self/mountinfo and /proc/swaps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform::procfs {

struct MountEntry {
  std::uint32_t major = 0, minor = 0;  // the filesystem's device number
  std::string root;                    // the directory of the filesystem mounted here
  std::string mount_point;
  std::string options;  // per-mount options
  std::string fs_type;
  std::string source;  // "/dev/sda1", "server:/export", "tmpfs"
};

// One entry per well-formed line, in mount order; octal escapes ("\040") decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

struct SwapArea {
  std::string filename;
  std::uint64_t size_kb = 0;
  std::uint64_t used_kb = 0;
};

std::vector<SwapArea> ParseSwaps(std::string_view text);

}  // namespace ostrel::platform::procfs
