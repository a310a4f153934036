// The performance counters of the web server, its worker processes, the .NET runtime,
// TCPv4 and ASP, read by the performance counter task, and the operations that measure
// them through callbacks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::perf {

struct CounterGroup {
  std::string category;        // the pack's category ("W3SVC_W3WP")
  std::string group;           // the name of the group in the shared query
  std::string object;          // "\W3SVC_W3WP(*)" or "\TCPv4"
  bool wildcard = false;       // one pack per instance found; otherwise "SingleInstance"
  std::string message_prefix;  // printed before an expansion failure
  std::vector<std::string> counters;
};

// The seven groups in the order they are processed.
const std::vector<CounterGroup>& CounterGroups();
// The group of a category, or null.
const CounterGroup* FindCounterGroup(std::string_view category);

inline constexpr const char* kSingleInstance = "SingleInstance";

// The metric name of a counter: blanks around it removed, every space "_".
std::string MetricName(std::string_view counter);

using TagFunc = std::function<void(const std::string& name, const std::string& text)>;
using ValueFunc = std::function<void(const std::string& name, double value)>;
using EndFunc = std::function<void()>;

// Samples every counter of the shared query at once. A run of the task calls it once,
// before its first group, so that every group's "/sec" rates span the time since the
// previous run rather than the moments between two groups' readings.
void CollectCounterGroups();

// One run over a group (from the shared query's latest collection): for each instance (the expanded first
// path's instances, or "SingleInstance") the tag "Instance", one value per counter, then the end of the
// instance. An expansion failure is printed to standard output and measures nothing.
// A missing callback makes it do nothing.
void MeasurePerformanceCounters(const CounterGroup& group, const TagFunc& tag, const ValueFunc& value,
                                const EndFunc& end);

// The two web-server classes of the management interface: for each row the tag
// "Instance" = its Name and its numeric properties as values. Nothing on a failed query.
void MeasureWmiPerformanceW3SVCWebService(const TagFunc& tag, const ValueFunc& value);
void MeasureWmiPerformanceHTTPServiceRequestQueues(const TagFunc& tag, const ValueFunc& value);

}  // namespace ostrel::perf
