// A counter source whose samples a test sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "osinfo/pdh/counter_source.h"
#include "platform/counters.h"

namespace ostrel::testing {

// Acts as the counter source from construction to destruction. The installed source is a plain
// pointer to this object, so a test should hold one at a time: destroying a second would also
// unset the first.
class FakeCounters final : public platform::CounterSource {
 public:
  FakeCounters() { pdh::SetCounterSourceForTest(this); }
  ~FakeCounters() override { pdh::SetCounterSourceForTest(nullptr); }
  // A copy's destructor would unset the source while the original is still in use.
  FakeCounters(const FakeCounters&) = delete;
  FakeCounters& operator=(const FakeCounters&) = delete;

  // The sample every later collection of path gives.
  void Set(const std::string& path, platform::CounterType type, std::int64_t first, std::int64_t second = 0,
           std::int64_t stamp_100ns = 0) {
    platform::CounterSample s;
    s.Type = type;
    s.FirstValue = first;
    s.SecondValue = second;
    s.TimeStamp = stamp_100ns;
    // Replaces the whole sample, so a second value or stamp left out goes back to 0.
    samples_[path] = s;
  }
  // The paths a wildcard path expands to (none unless set).
  void SetExpansion(const std::string& path, std::vector<std::string> paths) {
    expansions_[path] = std::move(paths);
  }
  // Counts calls to Collect, not paths, so a test can tell one shared collection from several.
  int collects = 0;
  std::vector<std::string> last_collected;  // the paths of the latest collection

  std::uint32_t Validate(std::string_view path) override {
    // A path is valid once Set has been called for it.
    return samples_.count(std::string(path)) ? platform::kCounterOk : platform::kCounterNoObject;
  }
  std::vector<platform::CounterSample> Collect(const std::vector<std::string>& paths) override {
    ++collects;
    last_collected = paths;
    std::vector<platform::CounterSample> out;
    // Results keep the order and number of the paths: an unknown path still takes its place, with
    // an error status.
    for (const auto& p : paths) {
      auto it = samples_.find(p);
      platform::CounterSample s;
      if (it == samples_.end())
        s.Status = platform::kCounterNoObject;
      else
        s = it->second;
      out.push_back(s);
    }
    return out;
  }
  Result<std::vector<std::string>> Expand(std::string_view path) override {
    auto it = expansions_.find(std::string(path));
    // A wildcard without an expansion gives an empty list as a success, not an error.
    return it == expansions_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  std::map<std::string, platform::CounterSample> samples_;
  std::map<std::string, std::vector<std::string>> expansions_;
};

}  // namespace ostrel::testing
