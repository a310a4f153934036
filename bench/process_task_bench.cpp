// One pass of the process task against a plain read of the same /proc files, with the
// machine's own processes and with 1,000 extra idle processes (started and killed here).
// "per_process" is the time per process of one pass.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/counter/task_proc.h"
#include "agent/data/data_channels.h"
#include "osinfo/wmi/wmi.h"

extern char** environ;

namespace ostrel {
namespace {

// Idle children for the length of one benchmark.
class IdleProcesses {
 public:
  explicit IdleProcesses(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t pid = 0;
      char arg0[] = "sleep";
      char arg1[] = "600";
      char* argv[] = {arg0, arg1, nullptr};
      if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

int CountProcesses() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
  ::closedir(d);
  return n;
}

std::size_t ReadAll(const std::string& path, char* buf, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, size)) > 0) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// What a pass reads: per process stat, status, cmdline, io and the exe link; the TCP table;
// every process's descriptor links (the search for socket owners).
std::size_t PlainRead() {
  static char buf[65536];
  std::size_t bytes = ReadAll("/proc/net/tcp", buf, sizeof buf) + ReadAll("/proc/stat", buf, sizeof buf);
  DIR* proc = ::opendir("/proc");
  std::string dir;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    dir = std::string("/proc/") + e->d_name;
    for (const char* f : {"/stat", "/status", "/cmdline", "/io"}) bytes += ReadAll(dir + f, buf, sizeof buf);
    bytes +=
        static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink((dir + "/exe").c_str(), buf, sizeof buf)));
    if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
      while (dirent* f = ::readdir(fds)) {
        if (f->d_name[0] == '.') continue;
        bytes += static_cast<std::size_t>(
            std::max<ssize_t>(0, ::readlink((dir + "/fd/" + f->d_name).c_str(), buf, sizeof buf)));
      }
      ::closedir(fds);
    }
  }
  ::closedir(proc);
  return bytes;
}

void SetPerProcess(benchmark::State& state, int processes) {
  state.counters["processes"] = processes;
  state.counters["per_process"] = benchmark::Counter(
      processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProcessTaskPass(benchmark::State& state) {
  IdleProcesses extra(static_cast<int>(state.range(0)));
  wmi::SetConnectedForTest(true);
  data::SetTextFlushInterval(std::chrono::milliseconds(1));  // keep the text queue drained
  auto conf = std::make_shared<config::Config>();
  conf->ServerProcessMonCheck = true;
  conf->WmiEnabled = true;
  counter::TaskProc task([conf] { return conf; }, [](std::chrono::milliseconds) {});
  task.process(2, 1, 1, 0);  // the first measurement
  int processes = CountProcesses();
  for (auto _ : state) benchmark::DoNotOptimize(task.process(2, 1, 1, 0));
  SetPerProcess(state, processes);
}
BENCHMARK(BM_ProcessTaskPass)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainProcRead(benchmark::State& state) {
  IdleProcesses extra(static_cast<int>(state.range(0)));
  int processes = CountProcesses();
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead());
  SetPerProcess(state, processes);
}
BENCHMARK(BM_PlainProcRead)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel
