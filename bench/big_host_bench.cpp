// Task costs on big hosts, from saved kernel files written to a temporary tree: the base task's
// counters over a /proc/stat of 8..64 processors, the disk counters over 5..30 mounts, the
// interface counters over 50..500 interfaces, and the process table of 250..5,000 processes.
// "per_unit" is the time per processor, mount, interface or process of one run; it stays flat
// when the cost grows linearly.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent/counter/task_proc_measure.h"
#include "platform/counters.h"
#include "platform/linux/counter_files.h"
#include "platform/linux/process_table.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A scratch tree removed at the end of the benchmark.
class Tree {
 public:
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-bighost-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  const std::string& root() const { return root_; }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  std::string root_;
};

// Points the host counters at a saved tree for the length of one benchmark.
class FilesRoot {
 public:
  explicit FilesRoot(const std::string& root) { platform::procfs::SetCounterFilesRoot(root); }
  ~FilesRoot() { platform::procfs::SetCounterFilesRoot(""); }
  FilesRoot(const FilesRoot&) = delete;
  FilesRoot& operator=(const FilesRoot&) = delete;
};

std::string ProcStat(int cores) {
  std::string s = "cpu  427424 48888 34332 101138 409 10 140 896 0 0\n";
  for (int i = 0; i < cores; ++i)
    s += "cpu" + std::to_string(i) + " 212570 24874 16978 51677 39 4 42 435 0 0\n";
  s += "intr 1686511 0 0 0 0 0 0 0 0 0\nctxt 2192676\nbtime 1760000000\nprocesses 50000\n";
  s += "procs_running 3\nprocs_blocked 0\n";
  return s;
}

// What the base task asks for on every run.
void BM_BaseCounters(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  Tree t;
  t.Write("proc/stat", ProcStat(cores));
  FilesRoot root(t.root());
  std::vector<std::string> paths = {"\\Processor(_Total)\\% User Time",
                                    "\\Processor(_Total)\\% Privileged Time",
                                    "\\Processor(_Total)\\% Idle Time", "\\System\\Processor Queue Length"};
  for (int i = 0; i < cores; ++i)
    for (const char* c : {"% User Time", "% Privileged Time", "% Idle Time"})
      paths.push_back("\\Processor(" + std::to_string(i) + ")\\" + c);
  for (auto _ : state) benchmark::DoNotOptimize(platform::HostCounters().Collect(paths));
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations()) * cores,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BaseCounters)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// The disk task's six counters of every mount.
void BM_DiskCounters(benchmark::State& state) {
  const int mounts = static_cast<int>(state.range(0));
  Tree t;
  std::string info = "22 1 0:21 / /proc rw,relatime - proc proc rw\n", stats;
  std::vector<std::string> paths;
  for (int i = 0; i < mounts; ++i) {
    std::string n = std::to_string(i);
    info += std::to_string(30 + i) + " 1 8:" + n + " / /srv/d" + n + " rw,relatime shared:" + n +
            " - ext4 /dev/sd" + n + " rw\n";
    stats += "   8 " + n + " sd" + n + " 9001 12 720000 500 3000 40 96000 900 0 1200 1400 0 0 0 0\n";
    for (const char* c : {"Disk Reads/sec", "Disk Writes/sec", "Disk Read Bytes/sec", "Disk Write Bytes/sec",
                          "% Disk Time", "Avg. Disk Queue Length"})
      paths.push_back("\\LogicalDisk(/srv/d" + n + ")\\" + c);
  }
  t.Write("proc/self/mountinfo", info);
  t.Write("proc/diskstats", stats);
  FilesRoot root(t.root());
  for (auto _ : state) benchmark::DoNotOptimize(platform::HostCounters().Collect(paths));
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations()) * mounts,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DiskCounters)->Arg(5)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

// The network task's eight counters of every interface.
void BM_InterfaceCounters(benchmark::State& state) {
  const int interfaces = static_cast<int>(state.range(0));
  Tree t;
  std::vector<std::string> paths;
  for (int i = 0; i < interfaces; ++i) {
    std::string name = "veth" + std::to_string(i);
    for (const char* f : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_errors", "tx_errors",
                          "rx_dropped", "tx_dropped"})
      t.Write("sys/class/net/" + name + "/statistics/" + f, "123456789\n");
    for (const char* c : {"Packets Sent/sec", "Packets Received/sec", "Bytes Sent/sec", "Bytes Received/sec",
                          "Packets Outbound Errors", "Packets Received Errors", "Packets Outbound Discarded",
                          "Packets Received Discarded"})
      paths.push_back("\\Network Interface(" + name + ")\\" + c);
  }
  FilesRoot root(t.root());
  for (auto _ : state) benchmark::DoNotOptimize(platform::HostCounters().Collect(paths));
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations()) * interfaces,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InterfaceCounters)->Arg(50)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The same eight counters of every interface of this host (its network namespace), read
// through the RTM_GETLINK dump (arg 0) or the sysfs statistics files (arg 1). For a big
// host, run it in a namespace of many interfaces: bench/interfaces_netns.sh 500.
void BM_HostInterfaceCounters(benchmark::State& state) {
  std::vector<std::string> paths;
  int interfaces = 0;
  for (const auto& e : fs::directory_iterator("/sys/class/net")) {
    ++interfaces;
    for (const char* c : {"Packets Sent/sec", "Packets Received/sec", "Bytes Sent/sec", "Bytes Received/sec",
                          "Packets Outbound Errors", "Packets Received Errors", "Packets Outbound Discarded",
                          "Packets Received Discarded"})
      paths.push_back("\\Network Interface(" + e.path().filename().string() + ")\\" + c);
  }
  std::optional<FilesRoot> root;
  if (state.range(0) == 1) root.emplace("/");  // "//sys/class/net/...": the files, not the dump
  for (auto _ : state) benchmark::DoNotOptimize(platform::HostCounters().Collect(paths));
  state.counters["interfaces"] = interfaces;
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations()) * interfaces,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostInterfaceCounters)->ArgName("sysfs")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One pass over the process table of a saved /proc, and the figures against the pass before.
void BM_ProcessTable(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  Tree t;
  t.Write("proc/stat", ProcStat(4));
  for (int i = 0; i < processes; ++i) {
    std::string pid = std::to_string(1000 + i);
    std::string dir = "proc/" + pid + "/";
    t.Write(dir + "stat", pid +
                              " (worker) S 1 4242 4242 0 -1 4194560 6039 0 3 0 250 125 0 0 20 0 3 0 306730 "
                              "3133440 1024 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
    t.Write(dir + "status", "Name:\tworker\nState:\tS (sleeping)\nTgid:\t" + pid + "\nPid:\t" + pid +
                                "\nPPid:\t1\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nVmRSS:\t    4096 kB\n");
    t.Write(dir + "cmdline", std::string("/usr/bin/worker\0--queue\0jobs-", 30) + pid + std::string(1, '\0'));
    t.Write(dir + "io", "rchar: 123456789\nwchar: 987654\nsyscr: 10\nsyscw: 5\n");
  }
  const std::string proc = t.root() + "/proc";
  for (auto _ : state) {
    std::vector<platform::Win32_Process> a;
    platform::procfs::ReadProcessTable(proc, a);
    const auto& b = a;  // the previous pass is the same table 20 s earlier
    counter::Measurement old_m, new_m;
    for (const auto& r : a)
      old_m[static_cast<std::int32_t>(r.ProcessId)] = counter::ProcessInfoOf(r, 1 << 30, 0, "");
    for (const auto& r : b)
      new_m[static_cast<std::int32_t>(r.ProcessId)] = counter::ProcessInfoOf(r, 1 << 30, 20'000, "");
    benchmark::DoNotOptimize(counter::Differences(&old_m, new_m, 4));
  }
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations()) * processes,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessTable)->Arg(250)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
