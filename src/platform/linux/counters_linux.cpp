// Counter paths served from procfs and sysfs:
//   \Processor(_Total|N)\% User Time | % Privileged Time | % Idle Time | % Processor Time   /proc/stat
//   \System\Processor Queue Length | Context Switches/sec | System Up Time                  /proc/stat,
//   /proc/uptime \Memory\Pool Paged Bytes | Pool Nonpaged Bytes | Available Bytes | Cache Bytes |
//           Committed Bytes                                                               /proc/meminfo
//   \Memory\Page Faults/sec                                                              /proc/vmstat
//   \LogicalDisk(<mount point>)\Disk Reads/sec | Disk Writes/sec | Disk Transfers/sec |
//           Disk Read Bytes/sec | Disk Write Bytes/sec | Disk Bytes/sec | % Disk Time |
//           Avg. Disk Queue Length                                                        /proc/diskstats
//   \Network Interface(<name>)\... and \Network Adapter(<name>)\...     RTM_GETLINK, /sys/class/net
//   \TCPv4\Connections Established | ... | Segments/sec ...                               /proc/net/snmp
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "platform/counters.h"
#include "platform/linux/counter_files.h"
#include "platform/linux/counter_path.h"
#include "platform/linux/diskstats_parse.h"
#include "platform/linux/link_stats.h"
#include "platform/linux/logical_disks.h"
#include "platform/linux/meminfo_parse.h"
#include "platform/linux/net_instance_name.h"
#include "platform/linux/net_snmp_parse.h"
#include "platform/linux/proc_stat_parse.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

using procfs::CounterPath;

// Set before any collection (benchmarks only); read by every collection after.
std::string& FilesRoot() {
  // Built on first use and never destroyed, so a thread that still samples while the process exits
  // finds a valid string.
  static NoDestructor<std::string> root;
  return *root;
}

// The root goes in front as plain text, so it needs no trailing slash: with the root "/tmp/saved",
// "/proc/stat" becomes "/tmp/saved/proc/stat".
std::string At(std::string_view path) { return FilesRoot() + std::string(path); }
using ValueMap = std::map<std::string, std::uint64_t, std::less<>>;

// Only ASCII letters are folded, so "% idle time" equals "% Idle Time" while bytes beyond ASCII
// must match exactly. The sizes are compared first because this form of std::equal reads as many
// characters from b as a has.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The files one collection reads, each at most once.
class Snapshot {
 public:
  // The stamp is taken once, in units of 100 ns (one second is 10,000,000), so the samples of one
  // collection share it. The steady clock does not jump when the wall clock is set, which keeps
  // differences between two collections usable.
  Snapshot()
      : stamp_100ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count() /
                     100) {}

  std::int64_t Stamp() const { return stamp_100ns_; }
  // The disk counters divide by this, since their busy times are in milliseconds too; 10,000 units
  // of 100 ns make one.
  std::int64_t StampMs() const { return stamp_100ns_ / 10000; }

  // Parsed on first use and kept, so the shares of one processor come from the same reading and
  // fit together. The reference stays valid as long as the snapshot lives.
  const procfs::ProcStat& Stat() {
    if (!stat_) stat_ = procfs::ParseProcStat(Read("/proc/stat"));
    return *stat_;
  }
  const ValueMap& MemInfo() {
    if (!meminfo_) meminfo_ = procfs::ParseMemInfo(Read("/proc/meminfo"));
    return *meminfo_;
  }
  const ValueMap& VmStat() {
    if (!vmstat_) vmstat_ = procfs::ParseVmStat(Read("/proc/vmstat"));
    return *vmstat_;
  }
  // The mounts are those of this process's own mount namespace, as /proc/self/mountinfo lists
  // them.
  const std::vector<procfs::LogicalDiskMount>& Disks() {
    // The device totals read here also serve every disk counter of the collection.
    if (!disks_) disks_ = procfs::HostLogicalDisks(Read("/proc/self/mountinfo"), DiskStats());
    return *disks_;
  }
  const std::vector<procfs::DiskStat>& DiskStats() {
    if (!diskstats_) diskstats_ = procfs::ParseDiskStats(Read("/proc/diskstats"));
    return *diskstats_;
  }
  // Signed, because the kernel's Tcp line can carry -1 (MaxConn).
  const std::map<std::string, std::int64_t, std::less<>>& Tcp() {
    if (!tcp_) tcp_ = procfs::ParseNetSnmp(Read("/proc/net/snmp"), "Tcp");
    return *tcp_;
  }
  // Interface name by counter instance name.
  const std::map<std::string, std::string>& Interfaces() {
    if (!ifaces_) {
      // The map exists from here on even if neither source below can be listed; the object then
      // has no instances, and the listing is not tried again in this collection.
      ifaces_.emplace();
      if (const auto* links = Links()) {
        // emplace keeps the first entry: should two interfaces map to the same instance name, the
        // one that comes first serves it.
        for (const auto& [name, stats] : *links) ifaces_->emplace(procfs::NetInstanceName(name), name);
      } else if (DIR* d = ::opendir(At("/sys/class/net").c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          ifaces_->emplace(procfs::NetInstanceName(name), name);
        }
        ::closedir(d);
      }
    }
    return *ifaces_;
  }
  // The name in file serves both sources: it selects a value of the netlink dump or names a file
  // under statistics/ in sysfs. nullopt means that the interface or the value could not be found.
  std::optional<std::uint64_t> NetStat(const std::string& iface, std::string_view file) {
    if (const auto* links = Links()) {
      // Once a dump exists it is the only source: an interface missing from it is not looked up in
      // sysfs.
      auto it = links->find(iface);
      if (it == links->end()) return std::nullopt;
      return procfs::StatNamed(it->second, file);
    }
    std::string text;
    if (procfs::ReadKernelFile(At("/sys/class/net/") + iface + "/statistics/" + std::string(file), text) != 0)
      return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The trailing newline is gone by now, so "1234\n" reaches ParseNumber as "1234".
    std::uint64_t v = 0;
    if (!procfs::ParseNumber(text, v)) return std::nullopt;
    return v;
  }

 private:
  static std::string Read(const char* path) {
    std::string text;
    // The status is dropped here, so a failed read is not reported as such: the parser works on
    // the text as it was left, and a key it does not find later reads 0 in MemValue, VmValue and
    // TcpValue.
    procfs::ReadKernelFile(At(path), text);
    return text;
  }

  // Every interface's counters from one netlink dump, or null where the dump is refused
  // (or saved files stand in for the host): then each counter is read from sysfs.
  const std::map<std::string, procfs::LinkStats>* Links() {
    // The flag is separate from links_ so that a refused dump is remembered as well; otherwise
    // each network counter of the collection would ask for it again.
    if (!links_tried_) {
      links_tried_ = true;
      // Netlink describes the running host, so with another root its numbers would mix with those
      // of the saved files.
      if (FilesRoot().empty()) {
        if (auto dumped = procfs::DumpLinkStats()) {
          links_.emplace();
          for (auto& l : *dumped) {
            // The key is copied out first because l, its name included, is moved into the map in
            // the next statement.
            std::string name = l.name;
            links_->emplace(std::move(name), std::move(l));
          }
        }
      }
    }
    return links_ ? &*links_ : nullptr;
  }

  std::int64_t stamp_100ns_;
  // An empty optional means "not read yet" for this and the other cached files; once set, they are
  // not replaced, which keeps the references handed out valid.
  std::optional<procfs::ProcStat> stat_;
  std::optional<ValueMap> meminfo_, vmstat_;
  std::optional<std::vector<procfs::LogicalDiskMount>> disks_;
  std::optional<std::vector<procfs::DiskStat>> diskstats_;
  std::optional<std::map<std::string, std::int64_t, std::less<>>> tcp_;
  std::optional<std::map<std::string, std::string>> ifaces_;
  bool links_tried_ = false;
  std::optional<std::map<std::string, procfs::LinkStats>> links_;
};

// Fills the sample for the instance (empty for objects without instances); returns the status.
using Reader = std::function<std::uint32_t(Snapshot&, const std::string&, CounterSample&)>;

// The name is a view of a string literal in Objects(). The reader supplies raw totals only; the
// type goes into the sample beside them to tell how they are to be turned into a value.
struct CounterDef {
  std::string_view name;
  CounterType type;
  Reader read;
};

// For an object without instances the function is null, and calling it would throw, so Validate
// and Expand test has_instances first.
struct ObjectDef {
  std::string_view name;
  bool has_instances;
  std::function<std::vector<std::string>(Snapshot&)> instances;
  std::vector<CounterDef> counters;
};

// A plain cast would turn a total above INT64_MAX negative; such a total stays at INT64_MAX
// instead.
std::int64_t Clamp64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// ---- Processor ----
const procfs::CpuTimes* CpuOf(Snapshot& s, const std::string& instance) {
  const auto& st = s.Stat();
  if (SameText(instance, "_Total")) return &st.total;
  std::size_t n = 0;
  // The slots are indexed by processor number and may be empty. With processors 0, 1 and 3 there
  // are four slots: "2" fails on the empty slot and "4" on the size check, which has to come
  // before the indexing.
  if (!procfs::ParseNumber(instance, n) || n >= st.cpu.size() || !st.cpu[n]) return nullptr;
  // Points into the snapshot's cached statistics, so it must not outlive the snapshot.
  return &*st.cpu[n];
}

// Builds the reader for one share of processor time. The selected part and the total come from the
// same CpuTimes, so the tick unit cancels out: if the part grows by 30 between two samples while
// the total grows by 120, the share is 25 percent.
Reader CpuShare(std::uint64_t (*part)(const procfs::CpuTimes&)) {
  return [part](Snapshot& s, const std::string& instance, CounterSample& out) -> std::uint32_t {
    const procfs::CpuTimes* t = CpuOf(s, instance);
    if (!t) return kCounterNoInstance;
    out.FirstValue = Clamp64(part(*t));
    out.SecondValue = Clamp64(t->Total());
    return kCounterOk;
  };
}

std::vector<std::string> CpuInstances(Snapshot& s) {
  std::vector<std::string> out;
  const auto& st = s.Stat();
  // Empty slots are skipped, so each number listed here is one that CpuOf accepts.
  for (std::size_t i = 0; i < st.cpu.size(); ++i)
    if (st.cpu[i]) out.push_back(std::to_string(i));
  out.push_back("_Total");
  return out;
}

// ---- Memory ----
Reader MemValue(std::string_view key) {
  // The key is captured as a view, so it must outlive the reader; the callers in Objects() pass
  // string literals.
  return [key](Snapshot& s, const std::string&, CounterSample& out) -> std::uint32_t {
    auto it = s.MemInfo().find(key);
    // A key that meminfo lacks gives 0 with an OK status. Both MemInfo() calls return the same
    // cached map, without which the iterator could not be compared with end().
    out.FirstValue = it == s.MemInfo().end() ? 0 : Clamp64(it->second);
    return kCounterOk;
  };
}

// Follows the rules of MemValue, with /proc/vmstat as the source.
Reader VmValue(std::string_view key) {
  return [key](Snapshot& s, const std::string&, CounterSample& out) -> std::uint32_t {
    auto it = s.VmStat().find(key);
    out.FirstValue = it == s.VmStat().end() ? 0 : Clamp64(it->second);
    return kCounterOk;
  };
}

// ---- System ----
std::uint32_t QueueLength(Snapshot& s, const std::string&, CounterSample& out) {
  // The run queue counts the running threads too; the waiting ones are those beyond one per processor.
  const auto& st = s.Stat();
  std::int64_t online =
      std::count_if(st.cpu.begin(), st.cpu.end(), [](const auto& c) { return c.has_value(); });
  // With 8 processors online, 11 running threads give 3 and 2 give 0 rather than -6. The inner max
  // still allows for one processor when no processor line was parsed.
  out.FirstValue = std::max<std::int64_t>(0, st.procs_running - std::max<std::int64_t>(online, 1));
  return kCounterOk;
}

std::uint32_t UpTime(Snapshot&, const std::string&, CounterSample& out) {
  std::string text;
  // Read directly and not through the snapshot, so each path that asks for it reads the file anew.
  procfs::ReadKernelFile(At("/proc/uptime"), text);
  std::string_view rest = text;
  std::string_view f = procfs::NextField(rest);
  // The first field is the uptime in seconds with a fraction; cutting at the dot makes "12345.67"
  // into 12345. Without a dot, find returns npos and the field stays whole.
  f = f.substr(0, f.find('.'));
  out.FirstValue = procfs::NumberOr0<std::int64_t>(f);
  return kCounterOk;
}

// ---- LogicalDisk ----
std::vector<std::string> DiskInstances(Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& d : s.Disks()) out.push_back(d.mount_point);
  return out;
}

// The disk's device totals; a network filesystem reads zeros.
Reader DiskValue(std::uint64_t (*value)(const procfs::DiskStat&), bool time_base) {
  // With time_base the value is in milliseconds and is set against elapsed milliseconds. Over 1000
  // ms, io_ms growing by 250 means 25 percent busy, and weighted_ms growing by 3000 means 3
  // requests in flight on average.
  return [value, time_base](Snapshot& s, const std::string& instance, CounterSample& out) -> std::uint32_t {
    const auto& disks = s.Disks();
    // Mount points are compared byte for byte, since paths that differ only in case are different
    // directories on Linux.
    auto d =
        std::find_if(disks.begin(), disks.end(), [&](const auto& x) { return x.mount_point == instance; });
    if (d == disks.end()) return kCounterNoInstance;
    // Set before the return for filesystems without a device, so that their zeros still come with
    // a base that grows.
    if (time_base) out.SecondValue = s.StampMs();
    if (d->block_device.empty()) return kCounterOk;
    const auto& stats = s.DiskStats();
    auto st =
        std::find_if(stats.begin(), stats.end(), [&](const auto& x) { return x.name == d->block_device; });
    // A disk whose device diskstats does not list counts as a missing instance, not as an idle
    // one.
    if (st == stats.end()) return kCounterNoInstance;
    out.FirstValue = Clamp64(value(*st));
    return kCounterOk;
  };
}

// ---- Network Interface ----
std::vector<std::string> NetInstances(Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& [instance, name] : s.Interfaces()) out.push_back(instance);
  return out;
}

Reader NetValue(std::string_view file1, std::string_view file2 = {}) {
  return [file1, file2](Snapshot& s, const std::string& instance, CounterSample& out) -> std::uint32_t {
    const auto& ifaces = s.Interfaces();
    auto it = ifaces.find(instance);
    // The name is tried as given first and then in its converted form, so a path may also carry
    // the interface's own name.
    if (it == ifaces.end()) it = ifaces.find(procfs::NetInstanceName(instance));
    if (it == ifaces.end()) return kCounterNoInstance;
    auto a = s.NetStat(it->second, file1);
    if (!a) return kCounterNoInstance;
    std::uint64_t v = *a;
    // Only the first value is required; a missing second one adds 0. Receiving 1000 bytes and
    // sending 500 gives a total of 1500.
    if (!file2.empty()) v += s.NetStat(it->second, file2).value_or(0);
    out.FirstValue = Clamp64(v);
    return kCounterOk;
  };
}

// Called once for each of the two network objects, so a counter added here appears under both.
std::vector<CounterDef> NetCounters() {
  return {
      {"Bytes Received/sec", CounterType::kRate, NetValue("rx_bytes")},
      {"Bytes Sent/sec", CounterType::kRate, NetValue("tx_bytes")},
      {"Bytes Total/sec", CounterType::kRate, NetValue("rx_bytes", "tx_bytes")},
      {"Packets Received/sec", CounterType::kRate, NetValue("rx_packets")},
      {"Packets Sent/sec", CounterType::kRate, NetValue("tx_packets")},
      {"Packets/sec", CounterType::kRate, NetValue("rx_packets", "tx_packets")},
      {"Packets Outbound Errors", CounterType::kRawCount, NetValue("tx_errors")},
      {"Packets Received Errors", CounterType::kRawCount, NetValue("rx_errors")},
      {"Packets Outbound Discarded", CounterType::kRawCount, NetValue("tx_dropped")},
      {"Packets Received Discarded", CounterType::kRawCount, NetValue("rx_dropped")},
  };
}

// ---- TCPv4 ----
Reader TcpValue(std::string_view key1, std::string_view key2 = {}) {
  return [key1, key2](Snapshot& s, const std::string&, CounterSample& out) -> std::uint32_t {
    const auto& t = s.Tcp();
    // A key that the Tcp line lacks counts as 0, and the status stays OK.
    auto get = [&](std::string_view k) -> std::int64_t {
      auto it = t.find(k);
      return it == t.end() ? 0 : it->second;
    };
    // Single-value counters leave key2 empty; Segments/sec adds two keys, so 700 received and 300
    // sent give 1000.
    out.FirstValue = get(key1) + (key2.empty() ? 0 : get(key2));
    return kCounterOk;
  };
}

// The table is built on first use, which the language makes safe between threads, and is not
// changed afterwards. So threads read it without a lock, and the pointers from FindObject and
// FindCounter stay valid.
const std::vector<ObjectDef>& Objects() {
  static const NoDestructor<std::vector<ObjectDef>> objects([] {
    std::vector<ObjectDef> o;
    // For ticks of user 20, nice 5, system 10, softirq 1, steal 4, idle 50 and iowait 10, the
    // total is 100: user reads 25, privileged 15, idle 60 and processor time 40, the sum of the
    // first two.
    o.push_back(
        {"Processor",
         true,
         CpuInstances,
         {
             {"% User Time", CounterType::kPercentOfBase,
              CpuShare([](const procfs::CpuTimes& t) { return t.user + t.nice; })},
             // Steal (the hypervisor ran another guest while this processor had
             // work) counts as privileged time: the three shares add up to 100 of
             // the whole time, and idle is the processor's own idle time only.
             {"% Privileged Time", CounterType::kPercentOfBase,
              CpuShare([](const procfs::CpuTimes& t) { return t.system + t.irq + t.softirq + t.steal; })},
             {"% Idle Time", CounterType::kPercentOfBase,
              CpuShare([](const procfs::CpuTimes& t) { return t.idle + t.iowait; })},
             {"% Processor Time", CounterType::kPercentOfBase,
              CpuShare([](const procfs::CpuTimes& t) { return t.Total() - t.idle - t.iowait; })},
         }});
    o.push_back({"System",
                 false,
                 nullptr,
                 {
                     {"Processor Queue Length", CounterType::kRawCount, QueueLength},
                     {"Context Switches/sec", CounterType::kRate,
                      [](Snapshot& s, const std::string&, CounterSample& out) -> std::uint32_t {
                        // The kernel counts switches since boot; the rate comes only from the
                        // difference between two samples.
                        out.FirstValue = Clamp64(s.Stat().ctxt);
                        return kCounterOk;
                      }},
                     {"System Up Time", CounterType::kRawCount, UpTime},
                 }});
    o.push_back({"Memory",
                 false,
                 nullptr,
                 {
                     {"Pool Paged Bytes", CounterType::kRawCount, MemValue("SReclaimable")},
                     {"Pool Nonpaged Bytes", CounterType::kRawCount, MemValue("SUnreclaim")},
                     {"Available Bytes", CounterType::kRawCount, MemValue("MemAvailable")},
                     {"Cache Bytes", CounterType::kRawCount,
                      [](Snapshot& s, const std::string&, CounterSample& out) -> std::uint32_t {
                        out.FirstValue = Clamp64(procfs::ReclaimableCache(s.MemInfo()));
                        return kCounterOk;
                      }},
                     {"Committed Bytes", CounterType::kRawCount, MemValue("Committed_AS")},
                     {"Page Faults/sec", CounterType::kRate, VmValue("pgfault")},
                 }});
    // The kernel counts sectors of 512 bytes here whatever the device's own block size, so 8
    // sectors are 4096 bytes. Only the last two counters need the time base.
    o.push_back(
        {"LogicalDisk",
         true,
         DiskInstances,
         {
             {"Disk Reads/sec", CounterType::kRate, DiskValue([](const auto& d) { return d.reads; }, false)},
             {"Disk Writes/sec", CounterType::kRate,
              DiskValue([](const auto& d) { return d.writes; }, false)},
             {"Disk Transfers/sec", CounterType::kRate,
              DiskValue([](const auto& d) { return d.reads + d.writes; }, false)},
             {"Disk Read Bytes/sec", CounterType::kRate,
              DiskValue([](const auto& d) { return d.sectors_read * 512; }, false)},
             {"Disk Write Bytes/sec", CounterType::kRate,
              DiskValue([](const auto& d) { return d.sectors_written * 512; }, false)},
             {"Disk Bytes/sec", CounterType::kRate,
              DiskValue([](const auto& d) { return (d.sectors_read + d.sectors_written) * 512; }, false)},
             {"% Disk Time", CounterType::kPercentOfBase,
              DiskValue([](const auto& d) { return d.io_ms; }, true)},
             {"Avg. Disk Queue Length", CounterType::kRatioOfBase,
              DiskValue([](const auto& d) { return d.weighted_ms; }, true)},
         }});
    o.push_back({"Network Interface", true, NetInstances, NetCounters()});
    o.push_back({"Network Adapter", true, NetInstances, NetCounters()});
    o.push_back({"TCPv4",
                 false,
                 nullptr,
                 {
                     {"Connections Established", CounterType::kRawCount, TcpValue("CurrEstab")},
                     {"Connections Active", CounterType::kRawCount, TcpValue("ActiveOpens")},
                     {"Connections Passive", CounterType::kRawCount, TcpValue("PassiveOpens")},
                     {"Connection Failures", CounterType::kRawCount, TcpValue("AttemptFails")},
                     {"Connections Reset", CounterType::kRawCount, TcpValue("EstabResets")},
                     {"Segments/sec", CounterType::kRate, TcpValue("InSegs", "OutSegs")},
                     {"Segments Received/sec", CounterType::kRate, TcpValue("InSegs")},
                     {"Segments Sent/sec", CounterType::kRate, TcpValue("OutSegs")},
                     {"Segments Retransmitted/sec", CounterType::kRate, TcpValue("RetransSegs")},
                 }});
    return o;
  }());
  return *objects;
}

const ObjectDef* FindObject(std::string_view name) {
  for (const auto& o : Objects())
    if (SameText(o.name, name)) return &o;
  return nullptr;
}

// Searches only the given object's counters, so the same counter name may occur under several
// objects.
const CounterDef* FindCounter(const ObjectDef& o, std::string_view name) {
  for (const auto& c : o.counters)
    if (SameText(c.name, name)) return &c;
  return nullptr;
}

// Resolves a path to its definitions, or the status that says why it cannot be.
std::uint32_t Resolve(std::string_view text, CounterPath& path, const ObjectDef*& object,
                      const CounterDef*& counter) {
  // The checks run from the outside in, so the status names the first part that fails: syntax,
  // object, presence of an instance, counter. The outputs can be partly filled on failure and are
  // to be used only after kCounterOk.
  auto parsed = procfs::ParseCounterPath(text);
  if (!parsed) return kCounterBadPath;
  path = std::move(*parsed);
  object = FindObject(path.object);
  if (!object) return kCounterNoObject;
  // Refuses both \Processor without an instance and \Memory with one. After this check
  // has_instances implies that path.instance is set, which Validate relies on. Whether the
  // instance exists is left to the callers.
  if (object->has_instances != path.instance.has_value()) return kCounterNoInstance;
  counter = FindCounter(*object, path.counter);
  if (!counter) return kCounterNoCounter;
  return kCounterOk;
}

// Holds no state: each call builds its own Snapshot, so calls from several threads do not share
// cached files.
class LinuxCounters final : public CounterSource {
 public:
  std::uint32_t Validate(std::string_view text) override {
    CounterPath path;
    const ObjectDef* object = nullptr;
    const CounterDef* counter = nullptr;
    if (auto st = Resolve(text, path, object, counter); st != kCounterOk) return st;
    // Returns before any file is read, and before the null instances function could be called.
    if (!object->has_instances) return kCounterOk;
    Snapshot s;
    auto all = object->instances(s);
    // Compares with the instances present at this moment. "*" is no wildcard here, unlike in
    // Expand.
    bool found = std::any_of(all.begin(), all.end(), [&](const std::string& i) {
      return i == *path.instance || SameText(i, *path.instance);
    });
    return found ? kCounterOk : kCounterNoInstance;
  }

  std::vector<CounterSample> Collect(const std::vector<std::string>& paths) override {
    Snapshot s;
    // One sample per path in the same order, duplicates included, so the caller can match them by
    // index.
    std::vector<CounterSample> out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      CounterPath path;
      const ObjectDef* object = nullptr;
      const CounterDef* counter = nullptr;
      CounterSample& sample = out[i];
      // A path that fails gets its status and nothing else, and the remaining paths are still
      // read.
      sample.Status = Resolve(paths[i], path, object, counter);
      if (sample.Status != kCounterOk) continue;
      sample.Type = counter->type;
      sample.TimeStamp = s.Stamp();
      // The reader fills the values in place and returns the final status, so an instance that has
      // disappeared is reported here even though the path resolved.
      sample.Status = counter->read(s, path.instance.value_or(std::string()), sample);
    }
    return out;
  }

  Result<std::vector<std::string>> Expand(std::string_view text) override {
    auto parsed = procfs::ParseCounterPath(text);
    // The error text is the status code in decimal digits, which lets the caller recover the code
    // from it.
    if (!parsed) return Error(std::to_string(kCounterBadPath));
    const ObjectDef* object = FindObject(parsed->object);
    if (!object) return Error(std::to_string(kCounterNoObject));
    std::vector<const CounterDef*> counters;
    if (parsed->counter == "*") {
      // Pointers into the static table, valid beyond this call.
      for (const auto& c : object->counters) counters.push_back(&c);
    } else if (const CounterDef* c = FindCounter(*object, parsed->counter)) {
      counters.push_back(c);
    } else {
      return Error(std::to_string(kCounterNoCounter));
    }
    std::vector<std::optional<std::string>> instances;
    Snapshot s;
    if (!object->has_instances) {
      // The single nullopt entry makes the loop below run once and format the path without an
      // instance.
      instances.push_back(std::nullopt);
    } else if (!parsed->instance) {
      return Error(std::to_string(kCounterNoInstance));
    } else {
      // An instance that matches nothing is not an error; the result is then an empty list.
      for (auto& i : object->instances(s))
        if (*parsed->instance == "*" || SameText(i, *parsed->instance)) instances.push_back(i);
    }
    // Paths are grouped by instance: 2 instances and 4 counters give 8 paths, the first 4 for the
    // first instance. Object and counter names are spelled as in the table, whatever case the
    // caller used.
    std::vector<std::string> out;
    for (const auto& instance : instances)
      for (const CounterDef* c : counters)
        out.push_back(procfs::FormatCounterPath({std::string(object->name), instance, std::string(c->name)}));
    return out;
  }
};

}  // namespace

// No lock guards the root, so a call must not overlap a collection on another thread.
void procfs::SetCounterFilesRoot(std::string root) { FilesRoot() = std::move(root); }

CounterSource& HostCounters() {
  static NoDestructor<LinuxCounters> counters;  // sampled by task threads until exit
  return *counters;
}

}  // namespace ostrel::platform
