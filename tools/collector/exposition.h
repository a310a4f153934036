// Metric families written in the Prometheus text exposition format 0.0.4, and optionally
// kept as samples for remote write: both come from the same calls, so what is scraped and
// what is pushed never differ.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::collector {

using Labels = std::vector<std::pair<std::string, std::string>>;

// One sample: the family's name, its labels as written, the value.
struct Series {
  std::string name;
  Labels labels;
  double value = 0;
};

// A number as the exposition format writes it ("NaN", "+Inf", shortest round-trip form).
std::string ExpositionNumber(double v);

// Families in the order they were first named, each with its samples.
class ExpositionWriter {
 public:
  // keep_series: also keep every sample as a Series.
  explicit ExpositionWriter(bool keep_series = false) : keep_series_(keep_series) {}

  // A NaN value is a figure not reported: nothing is written.
  void Add(const std::string& name, const char* type, const char* help, const Labels& labels, double value);
  std::string Text() const;
  std::vector<Series> TakeSeries() { return std::move(series_); }

 private:
  struct Family {
    std::string name, type, help, samples;
  };
  bool keep_series_;
  std::vector<Family> families_;
  std::map<std::string, std::size_t> index_;
  std::vector<Series> series_;
};

}  // namespace ostrel::collector
