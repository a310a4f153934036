/*
 * Takes one sample of the host and prints it as text or JSON. RunSample checks the arguments and
 * the configuration file, then CollectHostSample reads every part, and the exit status follows
 * from HostSample::Failed. The rate counters need two readings with a pause between them, so the
 * first results are thrown away and the second ones kept. Port and down checks run on their own
 * threads meanwhile and write into slots of the same HostSample, which must therefore outlive
 * them. Each part records its own error, so the rest is still reported when one fails.
 */
#include "agent/cli/host_sample.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "agent/check/down_check.h"
#include "agent/counter/task_netstat.h"
#include "agent/counter/task_proc.h"
#include "agent/counter/task_tcp.h"
#include "config/config_values.h"
#include "osinfo/pdh/pdh.h"
#include "osinfo/uptime.h"
#include "osinfo/wmi/wmi.h"
#include "platform/file_system.h"
#include "platform/host_name.h"
#include "platform/memory_status.h"
#include "platform/tcp.h"
#include "platform/tcp_table.h"
#include "util/properties/properties.h"

namespace ostrel::cli {
namespace {

// Runs one part; a fault becomes the part's error, so that one failing task does not hide
// the others.
void Part(std::string& error, const std::function<void()>& read) {
  // The error is written only on a fault and never cleared. A part read twice therefore stays
  // failed if its first reading threw, even when the second one succeeds.
  try {
    read();
  } catch (const std::exception& e) {
    error = std::string("fault: ") + e.what();
  } catch (...) {
    error = "fault";
  }
}

// Runs work(i) for every i below n, at most `width` at a time, and waits for all.
void ForEach(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  // Declared after the counter, so it is destroyed first: the jthread destructors join the workers
  // while `next` still exists. That join is also what makes the function wait.
  std::vector<std::jthread> threads;
  // With a width of 16, 40 items get 16 threads, 3 items get 3, and none start no thread at all.
  for (std::size_t w = 0; w < std::min(n, width); ++w) {
    threads.emplace_back([&] {
      // fetch_add gives each index to exactly one worker, so workers can write to their own slots
      // without a lock.
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        // An exception that left a thread's function would end the whole process.
        try {
          work(i);
        } catch (...) {
          // The slot keeps its "not alive" reading.
        }
      }
    });
  }
}

constexpr std::size_t kChecksAtOnce = 16;

}  // namespace

std::vector<std::string> HostSample::Failed() const {
  std::vector<std::string> out;
  // Pairs the reported name with a pointer to the error, in the order of the result: errors in
  // disks and port checks give "disks", "port_checks". A target that is merely not alive sets no
  // error and is not listed.
  const std::pair<const char*, const std::string*> parts[] = {
      {"cpu", &cpu_error},          {"memory", &memory_error},   {"disks", &disk_error},
      {"interfaces", &net_error},   {"processes", &process_error}, {"tcp_states", &netstat_error},
      {"port_checks", &port_error}, {"down_checks", &downcheck_error}};
  for (const auto& [name, error] : parts)
    if (!error->empty()) out.emplace_back(name);
  return out;
}

HostSample CollectHostSample(const config::Config& config, const SampleOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  HostSample s;
  s.host_name = platform::HostName();
  s.downcheck_enabled = config.DownCheckEnabled;

  // The checks wait on the network: they run beside the two readings.
  std::map<std::string, std::string> entries;
  Part(s.port_error, [&] { entries = config::SearchKey("tcp.check."); });
  // All slots are made before the checks start, because growing a vector later would move the
  // elements the workers write to.
  for (const auto& [key, entry] : entries) s.port_checks.push_back({key, entry, 0, false});
  for (const auto& [text, item] : config.DownCheckTarget) s.down_checks.push_back({item.Name, item.Host, item.Port, false});
  std::jthread checks([&] {
    ForEach(s.port_checks.size(), kChecksAtOnce, [&](std::size_t i) {
      auto got = counter::GetCheckTCP(s.port_checks[i].entry, options.check_timeout);
      s.port_checks[i].port = got.Port;
      s.port_checks[i].alive = got.IsAlive;
    });
    check::Dialer dial = [](const std::string& host, int port, std::chrono::milliseconds timeout) {
      return platform::DialTcp(host, port, timeout);
    };
    ForEach(s.down_checks.size(), kChecksAtOnce, [&](std::size_t i) {
      auto& d = s.down_checks[i];
      d.alive = check::CheckTarget(dial, d.host, d.port, options.check_timeout, config.PeerPort);
    });
  });

  // First readings: the rate counters keep them, the second reading gives the rates since.
  const int disk_limit = config.MaxDiskMount;
  // The values are dropped here; calling the functions is what sets the starting point for the
  // rates.
  Part(s.cpu_error, [] { counter::GetCPUUtil(); });
  Part(s.memory_error, [] { counter::GetMemoryUsage(); });
  Part(s.disk_error, [&] { counter::GetDisk(disk_limit); });
  Part(s.net_error, [] { counter::GetNicUsage(); });
  Part(s.process_error, [] { counter::GetProcessPerfList([](std::chrono::milliseconds) {}); });
  const auto first = Clock::now();
  std::this_thread::sleep_for(options.interval);
  // The measured time is reported rather than the requested one, since a sleep may last longer
  // than asked.
  s.interval_seconds = std::chrono::duration<double>(Clock::now() - first).count();

  Part(s.cpu_error, [&] {
    // GetCPUUtil is called without a way to return an error, so the counter path is tested first.
    // The return leaves only this lambda, and the other parts go on.
    if (pdh::PdhValidatePath("\\Processor(_Total)\\% User Time") != pdh::kStatusOk) {
      s.cpu_error = "the processor counters cannot be read";
      return;
    }
    s.cpu = counter::GetCPUUtil();
    if (s.cpu.Cores.empty()) s.cpu_error = "no processor found";
  });
  Part(s.memory_error, [&] {
    if (auto status = platform::GlobalMemoryStatusEx(); !status) {
      s.memory_error = "memory status: " + status.Err().Message();
      return;
    }
    s.memory = counter::GetMemoryUsage();
    if (s.memory.Total == 0) s.memory_error = "memory status gave no total";
  });
  Part(s.disk_error, [&] {
    auto [disks, err] = counter::GetDisk(disk_limit);
    if (err) s.disk_error = err.Message();
    // The disks are kept even with an error, so whatever was read still reaches the report.
    s.disks = std::move(disks);
  });
  Part(s.net_error, [&] {
    Error err;
    s.interfaces = counter::GetNicUsage(&err);
    if (err) s.net_error = err.Message();
  });
  Part(s.process_error, [&] {
    s.processes = counter::GetProcessPerfList([](std::chrono::milliseconds) {});
    if (s.processes.empty()) s.process_error = "no process could be read";
    // Highest CPU first, and more memory first on a tie: (5 %, 100), (5 %, 300), (9 %, 10) becomes
    // (9 %, 10), (5 %, 300), (5 %, 100).
    std::stable_sort(s.processes.begin(), s.processes.end(), [](const auto& a, const auto& b) {
      return a.Cpu != b.Cpu ? a.Cpu > b.Cpu : a.MemoryBytes > b.MemoryBytes;
    });
  });
  Part(s.netstat_error, [&] {
    auto counts = counter::CountTcpStates(platform::GetTcpStates());
    if (!counts) {
      s.netstat_error = counts.Err().Message();
      return;
    }
    // "NETSTAT_ESTABLISHED" is the agent's cache key; the state's own name reads better.
    constexpr std::string_view kKeyPrefix = "NETSTAT_";
    for (const auto& [key, n] : *counts) {
      if (n == 0) continue;
      // Drops the eight characters of the prefix, so "NETSTAT_ESTABLISHED" becomes "ESTABLISHED";
      // a key without it is kept whole.
      s.tcp_states[key.starts_with(kKeyPrefix) ? key.substr(kKeyPrefix.size()) : key] = n;
    }
  });
  s.uptime_seconds = osinfo::GetUptime();
  // The checks still write into `s`, so they must end before it is returned, and the duration then
  // includes them.
  checks.join();
  s.duration_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return s;
}

int RunSample(const std::vector<std::string>& arguments) {
  bool json = false;
  for (const auto& a : arguments) {
    if (a == "-json" || a == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "sample: unknown argument %s\nusage: ostrel-agent sample [-json]\n", a.c_str());
      return 2;
    }
  }
  // The configuration the agent would run with; read here first, so that a file that does
  // not parse is reported rather than ending the process.
  const std::string path = config::GetConfFile();
  std::optional<properties::Properties> props;
  auto& fs = platform::LocalFileSystem();
  // A missing file is no error: `props` stays empty and the sample goes on with what GetConfig
  // gives.
  if (fs.Stat(path)) {
    auto contents = fs.ReadFile(path);
    // The added line break ends a last line that has none. A read error takes the same path as a
    // parse error, so one message covers both.
    auto loaded = contents ? properties::Load(*contents + "\n", properties::Encoding::kUtf8)
                           : Result<properties::Properties>(contents.Err());
    if (!loaded) {
      std::fprintf(stderr, "%s: %s\nrun \"ostrel-agent check\" for every problem of the file\n", path.c_str(),
                   loaded.Err().Message().c_str());
      return 1;
    }
    props = std::move(*loaded);
  }
  // Builds on a default Config only to see whether a result comes back; the sample itself uses
  // GetConfig below.
  if (props && !config::BuildConfig(*props, config::Config{})) {
    std::fprintf(stderr, "%s: enabled is false: the agent would not run\n", path.c_str());
    return 1;
  }
  wmi::InitializeWmi();
  auto conf = config::GetConfig();
  HostSample s = CollectHostSample(*conf);
  std::string text = json ? FormatSampleJson(s) : FormatSampleText(s);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // The report is printed in full before a failed part turns the status to 1.
  return s.Failed().empty() ? 0 : 1;
}

}  // namespace ostrel::cli
