// The log file watcher's cost: reading and matching one line against three conditions
// (the short pauses left out), and the CPU of an idle watcher following 20 files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "osinfo/logwatch/file_log_watcher.h"

namespace ostrel {
namespace {

std::filesystem::path BenchDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string("ostrel-bench-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

osinfo::FileWatcherOptions Quiet(std::map<std::string, std::string> conditions) {
  osinfo::FileWatcherOptions o;
  o.conditions = [c = std::move(conditions)] { return c; };
  o.line_limit = [] { return std::int64_t{1'000'000}; };
  o.pause = nullptr;
  return o;
}

// 100,000 lines of about 90 bytes; one in fifty has "ERROR", some "timeout NNNms".
void BM_ReadAndMatchLine(benchmark::State& state) {
  const auto dir = BenchDir("match");
  const std::string log = (dir / "app.log").string();
  std::string text;
  constexpr int kLines = 100'000;
  for (int i = 0; i < kLines; ++i) {
    text += "2026-12-16 21:00:00.123 [worker-" + std::to_string(i % 16) + "] ";
    text += i % 50 == 0 ? "ERROR request failed id="
                        : (i % 7 == 0 ? "INFO timeout 250ms id=" : "INFO served id=");
    text += std::to_string(i) + " path=/api/v1/items\n";
  }
  const std::map<std::string, std::string> conditions = {
      {"log.file.t.errors", "1," + log + ",ERROR,0,1,heartbeat"},
      {"log.file.t.slow", "2," + log + ",timeout [0-9]{3,}ms"},
      {"log.file.t.panic", "3," + log + ",(?i)panic|fatal"},
  };
  std::int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(log, std::ios::trunc).close();
    osinfo::FileLogWatcher watcher(Quiet(conditions));
    watcher.ConditionPass();
    watcher.ReadPass();  // first sighting: the (empty) file's end
    std::ofstream(log, std::ios::binary | std::ios::app) << text;
    state.ResumeTiming();
    watcher.ReadPass();
    state.PauseTiming();
    benchmark::DoNotOptimize(watcher.GetNewLogEvents());
    lines += kLines;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(lines);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadAndMatchLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// One reading pass over 20 quiet files, without the threads.
void BM_QuietReadPass(benchmark::State& state) {
  const auto dir = BenchDir("quiet");
  std::map<std::string, std::string> conditions;
  for (int i = 0; i < 20; ++i) {
    std::string log = (dir / ("app" + std::to_string(i) + ".log")).string();
    std::ofstream(log) << "existing line\n";
    conditions["log.file.t.c" + std::to_string(i)] = "1," + log + ",ERROR";
  }
  osinfo::FileLogWatcher watcher(Quiet(conditions));
  watcher.ConditionPass();
  watcher.ReadPass();
  for (auto _ : state) watcher.ReadPass();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QuietReadPass)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Both threads at their real pace (10 s conditions, 1 s reading) over 20 quiet files for
// OSTREL_IDLE_SECONDS (default 60); the counter is the share of one core.
void BM_IdleWatcherCpu(benchmark::State& state) {
  const auto dir = BenchDir("idle");
  std::map<std::string, std::string> conditions;
  for (int i = 0; i < 20; ++i) {
    std::string log = (dir / ("app" + std::to_string(i) + ".log")).string();
    std::ofstream(log) << "existing line\n";
    conditions["log.file.t.c" + std::to_string(i)] = "1," + log + ",ERROR";
  }
  const char* env = std::getenv("OSTREL_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  for (auto _ : state) {
    osinfo::FileWatcherOptions o = Quiet(conditions);
    osinfo::FileLogWatcher watcher(o);
    watcher.Start();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first passes
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const auto passes0 = watcher.ReadPasses();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_us_per_pass"] =
        1e6 * cpu / static_cast<double>(std::max<std::uint64_t>(1, watcher.ReadPasses() - passes0));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleWatcherCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
