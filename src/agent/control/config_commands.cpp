// Reading and changing the configuration (requests 4 and 14).
#include "agent/control/control_commands.h"
#include "config/config_store.h"
#include "lang/value/text_value.h"
#include "util/log.h"

namespace ostrel::control {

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
    // A key or value that would not read back as sent (a line end would smuggle in other
    // lines; "${" would become a reference) is not written; the rest of the request is.
    if (Error err = config::CheckWritable(entry.key, value)) {
      log::Error("ControlHandler config key refused:", err.Message());
      continue;
    }
    values[entry.key] = std::move(value);
  }
  if (Error err = config.SetValues(values)) log::Error("ControlHandler config write failed:", err.Message());
}

}  // namespace ostrel::control
