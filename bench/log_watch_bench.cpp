// The log file watcher's cost: reading and matching one line against three conditions
// (the short pauses left out), the CPU of an idle watcher following 20 files, and a busy
// file rotated under a fast writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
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

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A writer at 50,000 lines a second (500 lines every 10 ms, about 90 bytes each) for
// OSTREL_ROTATION_SECONDS (default 6), renaming the file and starting a new one every 2 s;
// reading passes every second as the reading thread makes them, on this thread so that
// their CPU time can be taken alone. A condition that takes every line counts the lines
// examined (they must equal the lines written), beside the three usual conditions.
void BM_RotationAt50kLinesPerSecond(benchmark::State& state) {
  const auto dir = BenchDir("rotation");
  const std::string log = (dir / "busy.log").string();
  const char* env = std::getenv("OSTREL_ROTATION_SECONDS");
  const int seconds = env ? std::atoi(env) : 6;
  for (auto _ : state) {
    std::ofstream(log, std::ios::trunc).close();
    osinfo::FileWatcherOptions o = Quiet({
        {"log.file.t.all", "1," + log + ","},
        {"log.file.t.errors", "1," + log + ",ERROR,0,1,heartbeat"},
        {"log.file.t.slow", "2," + log + ",timeout [0-9]{3,}ms"},
        {"log.file.t.panic", "3," + log + ",(?i)panic|fatal"},
    });
    o.max_waiting = 10'000'000;
    // Every line is kept until this thread takes it (a second's worth at most): the byte
    // bounds of the waiting matches must not drop any.
    o.max_waiting_bytes = 1024 * 1024 * 1024;
    o.max_waiting_bytes_total = 1024 * 1024 * 1024;
    osinfo::FileLogWatcher watcher(o);
    watcher.ConditionPass();
    watcher.ReadPass();
    std::atomic<bool> done{false};
    std::int64_t written = 0;
    std::thread writer([&] {
      auto out = std::make_unique<std::ofstream>(log, std::ios::binary | std::ios::app);
      auto next = std::chrono::steady_clock::now();
      const auto end = next + std::chrono::seconds(seconds);
      int rotation = 0;
      auto next_rotation = next + std::chrono::seconds(2);
      std::string batch;
      while (next < end) {
        batch.clear();
        for (int i = 0; i < 500; ++i, ++written) {
          batch += "2026-12-16 21:00:00.123 [worker-" + std::to_string(written % 16) + "] ";
          batch += written % 50 == 0 ? "ERROR request failed id=" : "INFO served id=";
          batch += std::to_string(written) + " path=/api/v1/items\n";
        }
        *out << batch << std::flush;
        if (next >= next_rotation) {
          // logrotate's create: rename, a new file, and the writer reopening a moment later
          std::filesystem::rename(log, log + "." + std::to_string(++rotation));
          std::ofstream(log, std::ios::trunc).close();
          *out << "late line after rename " << written << "\n" << std::flush;
          ++written;
          out = std::make_unique<std::ofstream>(log, std::ios::binary | std::ios::app);
          next_rotation += std::chrono::seconds(2);
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      done = true;
    });
    double cpu = 0;
    std::int64_t examined = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    auto tick = wall0;
    auto last_lines = wall0;  // the pass that found the last lines
    for (int quiet = 0; quiet < 3;) {
      tick += std::chrono::seconds(1);
      std::this_thread::sleep_until(tick);
      const double c0 = ThreadCpuSeconds();
      watcher.ReadPass();
      cpu += ThreadCpuSeconds() - c0;
      std::int64_t got = 0;
      for (const auto& e : watcher.GetNewLogEvents()) got += e.TriggerId == "t" && e.Target == " e:";
      examined += got;
      if (got > 0) last_lines = std::chrono::steady_clock::now();
      quiet = done && got == 0 ? quiet + 1 : 0;
    }
    writer.join();
    const double wall = std::chrono::duration<double>(last_lines - wall0).count();
    state.counters["lines_written"] = static_cast<double>(written);
    state.counters["lines_examined"] = static_cast<double>(examined);
    state.counters["lines_per_s_examined"] = static_cast<double>(examined) / wall;
    state.counters["reader_cpu_us_per_1000_lines"] = 1e9 * cpu / static_cast<double>(std::max<std::int64_t>(1, examined));
    state.counters["reader_lines_per_cpu_s"] = static_cast<double>(examined) / std::max(cpu, 1e-9);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RotationAt50kLinesPerSecond)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel
