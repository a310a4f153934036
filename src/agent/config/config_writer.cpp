// Writing keys back into the configuration file.
#include "agent/config/config_store.h"
#include "agent/config/config_values.h"
#include "util/log.h"

namespace ostrel::config {
namespace {

const char* const kLeadingKeys[] = {"license", "ostrel.server.host", "createdtime"};

// A key of the new values replaces its whole family in the file.
void DropFamilies(std::map<std::string, std::string>& keys,
                  const std::map<std::string, std::string>& values) {
  auto drop = [&keys](const std::string& prefix) {
    std::erase_if(keys, [&prefix](const auto& kv) { return kv.first.starts_with(prefix); });
  };
  for (const auto& [key, value] : values) {
    if (key.starts_with("tcp.check.")) {
      drop("tcp.check.");
    } else if (key.starts_with("log.file.") || key.starts_with("log.event.")) {
      drop("log.file.");
      drop("log.event.");
    } else if (key.starts_with("agentless.")) {
      drop("agentless.");
    }
  }
}

}  // namespace

std::map<std::string, std::string> ReadConfigSimple(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = TrimSpace(line.substr(0, eq));
    if (key.empty()) continue;
    out[key] = TrimSpace(line.substr(eq + 1));
  }
  return out;
}

std::string ComposeConfigText(const std::map<std::string, std::string>& keys, const std::string& separator) {
  std::string text;
  auto line = [&](const std::string& key, const std::string& value) {
    text += key;
    text += '=';
    text += value;
    text += separator;
  };
  for (const char* key : kLeadingKeys) {
    auto it = keys.find(key);
    line(key, it == keys.end() ? std::string() : it->second);
  }
  for (const auto& [key, value] : keys) {
    bool leading = false;
    for (const char* lead : kLeadingKeys) leading = leading || key == lead;
    if (!leading) line(key, value);
  }
  return text;
}

Error ConfigStore::SetValues(const std::map<std::string, std::string>& values) {
  const std::string path = options_.path();
  auto contents = fs_.ReadFile(path);
  std::map<std::string, std::string> keys;
  if (contents) keys = ReadConfigSimple(*contents);
  if (!contents || keys.empty()) {
    Error err = contents ? Error() : contents.Err();
    log::Error("Config.SetValues err:", err, "items:", keys.size());
    return err ? err : Error("no keys in " + path);
  }
  DropFamilies(keys, values);
  for (const auto& [key, value] : values) keys[key] = value;

  const std::string text = ComposeConfigText(keys, LineSeparator());
  if (text.empty()) {
    log::Error("Config.SetValues buflen:", text.size());
    return Error("empty configuration text");
  }
  if (Error err = writeFile(path, text)) {
    log::Error("Config.SetValues write err:", err);
    return err;
  }
  written_.store(true);
  return Error();
}

// Replaces the file in one step so that no reader, and no crash, ever sees half of it: the
// text goes to the ".bak" path, is flushed to the disk and checked, takes over the file's
// permissions and owner (a new file stays owner-only: it holds the access key), and is
// renamed over the file. Any failure leaves the old file as it was and no ".bak" behind.
Error ConfigStore::writeFile(const std::string& path, const std::string& text) {
  const std::string bak = path + ".bak";
  auto fail = [&](Error err) {
    fs_.RemoveFile(bak);
    return err;
  };
  if (Error err = fs_.WriteFileSynced(bak, text)) return fail(err);
  auto written = fs_.Stat(bak);
  if (!written) return fail(written.Err());
  if (written->size != static_cast<std::int64_t>(text.size())) {
    return fail(Error("short write: " + bak + " holds " + std::to_string(written->size) + " of " +
                      std::to_string(text.size()) + " bytes"));
  }
  if (fs_.Stat(path)) {
    if (Error err = fs_.CopyPermissions(path, bak)) return fail(err);
  }
  if (Error err = fs_.ReplaceFile(bak, path)) return fail(err);
  return Error();
}

}  // namespace ostrel::config
