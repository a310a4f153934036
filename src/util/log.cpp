/*
 * Builds timestamped log lines and appends them to a rotating file. WriteItems formats a line and
 * hands it to WriteText, which gets the shared writer, created on first use, or falls back to
 * stderr when no directory is known. One mutex guards the directory and the writer pointer, and
 * exceptions while writing are swallowed so that logging cannot break its caller.
 */
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/executable_path.h"
#include "platform/local_time.h"
#include "util/no_destructor.h"
#include "util/rotating_writer.h"

namespace ostrel::log {
namespace {

constexpr std::int64_t kMegabyte = 1048576;

std::atomic<bool> g_debug{false};

struct LogState {
  std::mutex mutex;
  std::string dir;  // empty: the executable's directory
  // Shared ownership lets a thread finish its write after SetLogDirectory has dropped this
  // pointer.
  std::shared_ptr<RotatingWriter> writer;
};

LogState& State() {
  static NoDestructor<LogState> state;
  return *state;
}

const char* Label(Level level) {
  switch (level) {
    case Level::kDebug:
      return "[DEBUG] ";
    case Level::kInfo:
      return "[INFO] ";
    case Level::kError:
      return "[Error] ";
  }
  return "";
}

// The caller must hold the state mutex. An explicitly set directory wins over the environment
// variable, which wins over the executable's directory; an empty result means none was found.
std::string DirectoryLocked(const LogState& state) {
  if (!state.dir.empty()) return state.dir;
  // A packaged agent keeps its log with the system's logs, not beside /usr/bin.
  if (const char* env = std::getenv("OSTREL_LOG_DIR"); env && *env) return env;
  auto dir = platform::ExecutableDir();
  return dir ? *dir : std::string();
}

RotationSettings CurrentSettings() {
  RotationSettings s;
  std::int64_t mb = MaxErrorLogSize.load();
  if (mb > 0) {
    // Dividing first avoids overflow in the multiplication: 10 becomes 10485760 bytes, while a
    // huge setting is capped at the 64-bit maximum. Zero or less leaves the default of
    // RotationSettings.
    s.max_bytes = mb > std::numeric_limits<std::int64_t>::max() / kMegabyte
                      ? std::numeric_limits<std::int64_t>::max()
                      : mb * kMegabyte;
  }
  s.max_backups = MaxErrorLogBackup.load();
  s.max_age_days = MaxErrorLogAge.load();
  return s;
}

std::shared_ptr<RotatingWriter> Writer() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.writer) {
    std::string dir = DirectoryLocked(state);
    // Nothing is cached here, so the next write looks for a directory again.
    if (dir.empty()) return nullptr;
    state.writer = std::make_shared<RotatingWriter>(dir, "error", CurrentSettings());
  }
  return state.writer;
}

}  // namespace

// Relaxed order is enough because the flag publishes no other data.
bool IsDebug() { return g_debug.load(std::memory_order_relaxed); }
void SetDebug(bool on) { g_debug.store(on, std::memory_order_relaxed); }

void SetLogDirectory(std::string dir) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.dir = std::move(dir);
  // The next write creates a writer for the new directory, reading the rotation settings afresh.
  state.writer.reset();
}

std::string LogFilePath() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  std::string dir = DirectoryLocked(state);
  return dir.empty() ? dir : dir + "/error.log";
}

void WriteText(std::string_view text) {
  try {
    if (auto writer = Writer()) {
      writer->Write(text);  // the log has nowhere to report its own failure
      return;
    }
    // Without the executable's directory there is no log file; keep the line visible.
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
  }
}

void WriteItems(Level level, const std::vector<std::string>& items) {
  try {
    std::tm local = platform::LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line = stamp;
    line += ' ';
    line += Label(level);
    // The label already ends in a space, so two spaces precede the bracket, as in "[Error]  [WA822
    // text]".
    line += " [";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) line += ' ';
      line += items[i];
    }
    line += "]\n";
    WriteText(line);
  } catch (...) {
  }
}

}  // namespace ostrel::log
