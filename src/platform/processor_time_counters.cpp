/*
 * Answers processor time counter paths from a list of per-processor times. Split cuts a path into
 * instance and counter; IsProcessorTimePath only asks whether that worked, while
 * ProcessorTimeSample goes on to pick or sum the processors and gives the wanted part over the
 * total time. Nothing is kept between calls.
 */
#include "platform/processor_time_counters.h"

#include <cctype>
#include <limits>
#include <string>

#include "util/string_util.h"

namespace ostrel::platform {
namespace {

enum class Part { kNone, kUser, kPrivileged, kIdle, kProcessor };

struct ProcessorPath {
  std::string_view instance;
  Part part = Part::kNone;
};

// Part::kNone means the path is not one of the four counters. The instance is not checked here,
// and it is a view into path, so it must not outlive the caller's text.
ProcessorPath Split(std::string_view path) {
  constexpr std::string_view kObject = "\\Processor(";
  ProcessorPath p;
  if (path.size() < kObject.size() || !SameTextIgnoringCase(path.substr(0, kObject.size()), kObject))
    return p;
  path.remove_prefix(kObject.size());
  std::size_t close = path.find(")\\");
  if (close == std::string_view::npos) return p;
  p.instance = path.substr(0, close);
  std::string_view counter = path.substr(close + 2);
  if (SameTextIgnoringCase(counter, "% User Time")) p.part = Part::kUser;
  if (SameTextIgnoringCase(counter, "% Privileged Time")) p.part = Part::kPrivileged;
  if (SameTextIgnoringCase(counter, "% Idle Time")) p.part = Part::kIdle;
  if (SameTextIgnoringCase(counter, "% Processor Time")) p.part = Part::kProcessor;
  return p;
}

// Caps at the largest signed value, since a plain cast of a bigger count would turn negative.
std::int64_t Clamp(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

}  // namespace

bool IsProcessorTimePath(std::string_view path) { return Split(path).part != Part::kNone; }

CounterSample ProcessorTimeSample(std::string_view path, const std::vector<ProcessorTimes>& cpus,
                                  std::int64_t timestamp) {
  CounterSample s;
  const ProcessorPath p = Split(path);
  if (p.part == Part::kNone) {
    s.Status = kCounterNoCounter;
    return s;
  }
  ProcessorTimes t;
  if (SameTextIgnoringCase(p.instance, "_Total")) {
    for (const auto& c : cpus) {
      t.idle += c.idle;
      t.kernel += c.kernel;
      t.user += c.user;
    }
  } else {
    std::size_t n = 0;
    // At most six digits keeps an accepted n below 1,000,000; longer or non-digit names are
    // refused below whatever n became in the loop. Leading zeros pass, so "01" is processor 1.
    bool digits = !p.instance.empty() && p.instance.size() <= 6;
    for (char c : p.instance) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!digits || n >= cpus.size()) {
      s.Status = kCounterNoInstance;
      return s;
    }
    t = cpus[n];
  }
  // The kernel time includes the idle time; a processor whose counts went wrong shows 0.
  const std::uint64_t idle = t.idle <= t.kernel ? t.idle : t.kernel;
  // Idle is already inside kernel, so it is not added again. With idle 600, kernel 700 and user
  // 300 the total is 1000, privileged 100 and processor 400. Were idle 800, the cap above makes it
  // 700 and privileged 0 instead of wrapping around.
  const std::uint64_t total = t.kernel + t.user;
  std::uint64_t part = 0;
  switch (p.part) {
    case Part::kUser:
      part = t.user;
      break;
    case Part::kPrivileged:
      part = t.kernel - idle;
      break;
    case Part::kIdle:
      part = idle;
      break;
    case Part::kProcessor:
      part = total - idle;
      break;
    case Part::kNone:
      break;
  }
  s.Type = CounterType::kPercentOfBase;
  s.FirstValue = Clamp(part);
  s.SecondValue = Clamp(total);
  s.TimeStamp = timestamp;
  return s;
}

}  // namespace ostrel::platform
