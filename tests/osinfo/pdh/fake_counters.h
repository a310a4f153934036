// A counter source whose samples a test sets.
#pragma once

#include <map>
#include <string>

#include "osinfo/pdh/counter_source.h"
#include "platform/counters.h"

namespace ostrel::testing {

class FakeCounters final : public platform::CounterSource {
 public:
  FakeCounters() { pdh::SetCounterSourceForTest(this); }
  ~FakeCounters() override { pdh::SetCounterSourceForTest(nullptr); }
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
    samples_[path] = s;
  }
  int collects = 0;

  std::uint32_t Validate(std::string_view path) override {
    return samples_.count(std::string(path)) ? platform::kCounterOk : platform::kCounterNoObject;
  }
  std::vector<platform::CounterSample> Collect(const std::vector<std::string>& paths) override {
    ++collects;
    std::vector<platform::CounterSample> out;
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
  Result<std::vector<std::string>> Expand(std::string_view) override { return std::vector<std::string>{}; }

 private:
  std::map<std::string, platform::CounterSample> samples_;
};

}  // namespace ostrel::testing
