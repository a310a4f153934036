/*
 * Turns counter readings and management rows into calls on the caller's callbacks. For a counter
 * group it first settles the instance names, then builds one path per instance and counter and
 * reads it through the shared query, whose samples CollectCounterGroups takes beforehand. The
 * management classes share one template that reports each row's name and numbers.
 */
#include <iostream>

#include "osinfo/pdh/pdh.h"
#include "osinfo/pdh/query_ex.h"
#include "osinfo/perf/counter_groups.h"
#include "osinfo/wmi/wmi.h"
#include "platform/wmi_perf_classes.h"

namespace ostrel::perf {
namespace {

// The text between the first "(" and the first ")" of a path; empty when it has neither.
std::string InstanceOf(const std::string& path) {
  const auto open = path.find('(');
  const auto close = path.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return path.substr(open + 1, close - open - 1);
}

template <typename Row>
void MeasureWmi(const TagFunc& tag, const ValueFunc& value) {
  if (!tag || !value) return;
  if (!wmi::IsConnected()) return;
  std::vector<Row> rows;
  // An error converts to true, so a failed query ends here before a callback is made.
  if (platform::QueryRows(rows)) return;
  for (const Row& row : rows) {
    tag("Instance", row.Name);
    for (const auto& [name, number] : row.Numbers) value(name, number);
  }
}

}  // namespace

const CounterGroup* FindCounterGroup(std::string_view category) {
  for (const auto& g : CounterGroups()) {
    if (g.category == category) return &g;
  }
  return nullptr;
}

std::string MetricName(std::string_view counter) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = counter.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  // " Current Connections " becomes "Current_Connections"; a tab inside the name would stay, as
  // the loop below replaces spaces alone.
  std::string out(counter.substr(first, counter.find_last_not_of(kBlanks) - first + 1));
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

void CollectCounterGroups() {
  if (auto query = pdh::getQueryHandle()) pdh::collectCounterData(*query);
}

void MeasurePerformanceCounters(const CounterGroup& group, const TagFunc& tag, const ValueFunc& value,
                                const EndFunc& end) {
  if (!tag || !value || !end || group.counters.empty()) return;
  std::vector<std::string> instances;
  if (group.wildcard) {
    // The first counter's path is expanded on behalf of the whole group, and the instances found
    // serve its other counters too.
    const std::string first = group.object + "\\" + group.counters.front();
    auto expanded = pdh::ExpandWildCardPath(first);
    if (!expanded) {
      std::cout << group.message_prefix << first << " " << expanded.Err().Message() << std::endl;
      // Leaving before the clean-up below matters: with an empty instance list it would take all
      // of the group's counters out of the query.
      return;
    }
    for (const std::string& path : *expanded) {
      std::string instance = InstanceOf(path);
      if (!instance.empty()) instances.push_back(std::move(instance));
    }
    // "\W3SVC_W3WP(*)" -> "\W3SVC_W3WP(": the counters of ended worker processes go.
    pdh::dropCountersOfGoneInstances(group.object.substr(0, group.object.find('(') + 1), instances);
  } else {
    instances.push_back(kSingleInstance);
  }
  auto query = pdh::getDeviceHandle(group.group);
  for (const std::string& instance : instances) {
    tag("Instance", instance);
    for (const std::string& counter : group.counters) {
      std::string path = group.object + "\\" + counter;
      // The search resumes after the inserted name, so a "*" within that name is not replaced
      // again, which could loop forever. "\W3SVC_W3WP(*)\X" with "7_a" gives "\W3SVC_W3WP(7_a)\X".
      for (std::size_t at = path.find('*'); at != std::string::npos;
           at = path.find('*', at + instance.size())) {
        path.replace(at, 1, instance);
      }
      // Without a query the value is still reported, as 0, so the instance keeps its full set of
      // metrics.
      value(MetricName(counter), query ? pdh::GetQueryCounterDouble(*query, path) : 0.0);
    }
    end();
  }
}

void MeasureWmiPerformanceW3SVCWebService(const TagFunc& tag, const ValueFunc& value) {
  MeasureWmi<platform::Win32_PerfFormattedData_W3SVC_WebService>(tag, value);
}

void MeasureWmiPerformanceHTTPServiceRequestQueues(const TagFunc& tag, const ValueFunc& value) {
  MeasureWmi<platform::Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues>(tag, value);
}

}  // namespace ostrel::perf
