// Win32_Process from /proc/[pid]: stat (times, parent, start, resident pages), status (the
// owner's uid), io (bytes read and written, where readable), cmdline and the exe link.
// A process that ends while it is being read is left out; it never fails the whole list.
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "platform/linux/proc_stat_parse.h"
#include "platform/linux/process_files_parse.h"
#include "platform/linux/process_table.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"
#include "platform/linux/user_name.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {
namespace {

struct HostFacts {
  std::uint64_t ticks_per_second = 100;
  std::uint64_t page_size = 4096;
  std::int64_t boot_ms = 0;
};

HostFacts ReadHostFacts(const std::string& root) {
  HostFacts f;
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz > 0) f.ticks_per_second = static_cast<std::uint64_t>(hz);
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) f.page_size = static_cast<std::uint64_t>(page);
  std::string text;
  if (procfs::ReadKernelFile(root + "/stat", text) == 0) f.boot_ms = procfs::ParseProcStat(text).btime * 1000;
  return f;
}

std::string BaseName(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
    path.remove_suffix(kDeleted.size());
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads one process; false when it is gone (or was never a process) or is a kernel thread:
// kthreadd and its workers have no command line and no memory of their own, and on a big
// host they would swamp the list (the rows `ps -e --ppid 2 -p 2 --deselect` shows).
bool ReadProcess(const HostFacts& host, const std::string& dir, std::string& buf, Win32_Process& row) {
  if (procfs::ReadKernelFile(dir + "/stat", buf) != 0) return false;
  auto stat = procfs::ParseProcessStat(buf);
  if (!stat || stat->pid <= 0) return false;
  if (stat->flags & procfs::kKernelThreadFlag) return false;
  row.ProcessId = static_cast<std::uint32_t>(stat->pid);
  row.ParentProcessId = static_cast<std::uint32_t>(stat->ppid < 0 ? 0 : stat->ppid);
  // Clock ticks to 100-ns units.
  row.UserModeTime = stat->utime * 10'000'000 / host.ticks_per_second;
  row.KernelModeTime = stat->stime * 10'000'000 / host.ticks_per_second;
  row.WorkingSetSize = stat->rss_pages > 0 ? static_cast<std::uint64_t>(stat->rss_pages) * host.page_size : 0;
  if (host.boot_ms > 0)
    row.CreationDate =
        host.boot_ms + static_cast<std::int64_t>(stat->starttime * 1000 / host.ticks_per_second);

  if (procfs::ReadKernelFile(dir + "/status", buf) != 0) return false;
  if (auto uid = procfs::ParseStatusUid(buf)) row.Owner = procfs::UserName(*uid);

  if (procfs::ReadKernelFile(dir + "/cmdline", buf) != 0) return false;
  row.CommandLine = procfs::JoinCmdline(buf);

  // Other users' transfer counts and executables are closed to an unprivileged agent.
  if (procfs::ReadKernelFile(dir + "/io", buf) == 0) {
    auto io = procfs::ParseProcessIo(buf);
    row.ReadTransferCount = io.rchar;
    row.WriteTransferCount = io.wchar;
  }
  if (procfs::ReadLink((dir + "/exe").c_str(), buf) == 0 && !buf.empty() && buf[0] == '/') {
    row.Name = BaseName(buf);
  } else {
    row.Name = stat->comm;
  }
  return true;
}

}  // namespace

namespace procfs {

Error ReadProcessTable(const std::string& root, std::vector<Win32_Process>& out) {
  out.clear();
  DIR* proc = ::opendir(root.c_str());
  if (!proc) return Error("opendir " + root + " failed");
  HostFacts host = ReadHostFacts(root);
  std::string buf, dir;
  buf.reserve(4096);
  while (dirent* e = ::readdir(proc)) {
    std::uint32_t pid = 0;
    if (!procfs::ParseNumber(std::string_view(e->d_name), pid) || pid == 0) continue;
    dir = root;
    dir += '/';
    dir += e->d_name;
    Win32_Process row;
    if (ReadProcess(host, dir, buf, row)) out.push_back(std::move(row));
  }
  ::closedir(proc);
  return Error();
}

}  // namespace procfs

Error QueryRows(std::vector<Win32_Process>& out) { return procfs::ReadProcessTable("/proc", out); }

}  // namespace ostrel::platform
