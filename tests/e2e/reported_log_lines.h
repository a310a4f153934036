// What the development collector received of the agent's log-event packs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collector/collector_fixture.h"

namespace ostrel::testing {

// Every LogContent of the SMLogEventPacks the collector has printed, in arrival order.
inline std::vector<std::string> ReportedLogLines(collector::testing::RunningCollector& collector) {
  std::vector<std::string> out;
  for (const nlohmann::json& e : collector.Events()) {
    if (e.value("event", "") != "pack" || e["pack"].value("code", 0) != 12293) continue;
    for (const nlohmann::json& ev : e["pack"]["fields"]["Events"])
      if (ev["LogContent"].is_string()) out.push_back(ev["LogContent"].get<std::string>());
  }
  return out;
}

}  // namespace ostrel::testing
