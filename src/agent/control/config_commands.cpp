// Reading and changing the configuration (requests 4 and 14).
#include "agent/control/control_commands.h"
#include "lang/value/text_value.h"
#include "util/log.h"

namespace ostrel::control {
namespace {

// A key or value that would break the line structure of the configuration file (and so
// smuggle in other lines, or leave a file the agent cannot start with) is not written.
bool Writable(const std::string& key, const std::string& value) {
  if (key.empty() || key.find_first_of("=:\r\n") != std::string::npos) return false;
  return value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

void AddConfiguration(ParamPack& p, const ConfigAccess& config) {
  auto all = config.AllProperties();
  if (!all) return;
  for (const auto& entry : all->table) p.Put(entry.key, entry.value);
}

void ChangeConfiguration(const ParamPack& p, const ConfigAccess& config) {
  auto changes = p.GetMap("config");
  if (!changes) return;
  std::map<std::string, std::string> values;
  for (const auto& entry : changes->table) {
    auto text = ValueAs<TextValue>(entry.value);
    std::string value = text ? text->Val : std::string();
    if (!Writable(entry.key, value)) {
      log::Error("ControlHandler config key refused:", entry.key);
      continue;
    }
    values[entry.key] = std::move(value);
  }
  if (Error err = config.SetValues(values)) log::Error("ControlHandler config write failed:", err.Message());
}

}  // namespace ostrel::control
