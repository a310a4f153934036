// The files of one process under /proc/[pid]: stat, status, io, cmdline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

struct ProcessStatFields {
  std::int32_t pid = 0;
  std::string comm;  // the name between the parentheses (it may hold ")" itself)
  char state = '?';
  std::int32_t ppid = 0;
  std::uint32_t flags = 0;             // the kernel's PF_* flags of the task
  std::uint64_t utime = 0, stime = 0;  // clock ticks
  std::uint64_t starttime = 0;         // clock ticks after boot
  std::int64_t rss_pages = 0;
};

// PF_KTHREAD: kthreadd (pid 2) and every kernel thread it starts.
inline constexpr std::uint32_t kKernelThreadFlag = 0x00200000;

// Nothing when the text is not a stat line.
std::optional<ProcessStatFields> ParseProcessStat(std::string_view text);

// The real uid of the "Uid:" line.
std::optional<std::uint32_t> ParseStatusUid(std::string_view text);

struct ProcessIo {
  std::uint64_t rchar = 0, wchar = 0;
};
ProcessIo ParseProcessIo(std::string_view text);

// The NUL-separated arguments joined by single spaces (empty arguments kept as empty).
std::string JoinCmdline(std::string_view raw);

}  // namespace ostrel::platform::procfs
