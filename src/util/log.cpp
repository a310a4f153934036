#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/local_time.h"

namespace ostrel::log {
namespace {
std::atomic<bool> g_debug{false};
std::mutex g_write_mutex;

const char* Label(Level level) {
  switch (level) {
    case Level::kDebug: return "[DEBUG] ";
    case Level::kInfo: return "[INFO] ";
    case Level::kError: return "[Error] ";
  }
  return "";
}
}  // namespace

bool IsDebug() { return g_debug.load(std::memory_order_relaxed); }
void SetDebug(bool on) { g_debug.store(on, std::memory_order_relaxed); }

void WriteItems(Level level, const std::vector<std::string>& items) {
  std::string line;
  std::time_t now = std::time(nullptr);
  std::tm local = platform::LocalTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  line += stamp;
  line += ' ';
  line += Label(level);
  line += " [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) line += ' ';
    line += items[i];
  }
  line += "]\n";
  std::lock_guard lock(g_write_mutex);
  std::fputs(line.c_str(), stderr);
}

}  // namespace ostrel::log
