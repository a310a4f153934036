// Writing keys back into the configuration file.
#include <algorithm>

#include "config/config_store.h"
#include "config/config_values.h"
#include "util/log.h"
#include "util/properties/properties.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

bool EndsInOddBackslashes(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// The escape of a character that would otherwise end a key or start a value.
void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      out += '\\';
      out += c;
  }
}

}  // namespace

// A key ends at a blank, ':' or '='; a '#' or '!' at the start of a line opens a comment.
std::string EscapeKey(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '\\' || IsBlank(c) || c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!'))) {
      AppendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

// Blanks before a value are skipped and a backslash escapes (or, at the end, continues the
// line); trailing blanks stay part of the value.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' || c == '\t' || c == '\f' || (i == 0 && c == ' ')) {
      AppendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

// The file must read back exactly what was sent and still parse: a line end would add lines,
// and no escape keeps "${" from being read as a reference (nor repairs bytes that are not
// UTF-8), so the one line is parsed here and compared.
Error CheckWritable(const std::string& key, const std::string& value) {
  if (key.empty()) return Error("configuration key is empty");
  if (key.find_first_of("\r\n") != std::string::npos) {
    return Error("configuration key " + key + " holds a line end; send it on one line");
  }
  if (value.find_first_of("\r\n") != std::string::npos) {
    return Error("configuration value of " + key + " holds a line end; send it on one line");
  }
  const std::string line = EscapeKey(key) + "=" + EscapeValue(value) + "\n";
  auto parsed = properties::Load(line, properties::Encoding::kUtf8);
  if (!parsed) return Error("configuration value of " + key + " does not parse: " + parsed.Err().Message());
  std::optional<std::string> back;
  if (parsed->k.size() == 1 && parsed->k[0] == key) {
    if (auto got = parsed->TryGet(key)) back = got->value_or("");
  }
  if (back != value) {
    return Error("configuration value of " + key +
                 " would not read back as sent (a \"${\" reference or bytes that are not UTF-8)");
  }
  return Error();
}

// Reads the file's keys with the separators and continuation lines the agent's own parser
// knows, keeping keys and values in their written (escaped) form, so that writing them back
// as key=value lines means the same to the parser. A plain split at "=" would drop
// "key: value" and "key value" lines and break continued values, losing settings.
std::map<std::string, std::string> ReadConfigSimple(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  auto next_line = [&](bool& crlf) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    return line;
  };
  while (at < text.size()) {
    bool crlf = false;
    std::string_view line = next_line(crlf);
    if (!line.empty() && (line[0] == '#' || line[0] == '!')) {
      // Comments go, except that one holding "=" is kept whole as a key beginning with its
      // mark, which writes back as the same comment.
      auto eq = line.find('=');
      std::string key = eq == std::string_view::npos ? std::string() : TrimSpace(line.substr(0, eq));
      if (!key.empty()) out[key] = TrimSpace(line.substr(eq + 1));
      continue;
    }
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t key_start = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != ':' && line[i] != '=') {
      i += line[i] == '\\' ? 2 : 1;
    }
    i = std::min(i, line.size());
    std::string key(line.substr(key_start, i - key_start));
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && (line[i] == ':' || line[i] == '=')) ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::string value(line.substr(i));
    // A backslash at the line end joins the next line without its leading blanks; with CR LF
    // line ends it only swallows the carriage return.
    while (EndsInOddBackslashes(value)) {
      value.pop_back();
      if (crlf || at >= text.size()) break;
      std::string_view more = next_line(crlf);
      std::size_t j = 0;
      while (j < more.size() && IsBlank(more[j])) ++j;
      value += more.substr(j);
    }
    if (key.empty()) continue;
    out[key] = std::move(value);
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
  std::lock_guard lock(write_mutex_);
  const std::string path = options_.path();
  auto contents = fs_.ReadFile(path);
  std::map<std::string, std::string> keys;
  if (contents) keys = ReadConfigSimple(*contents);
  if (!contents || keys.empty()) {
    Error err = contents ? Error() : contents.Err();
    log::Error("Config.SetValues err:", err, "items:", keys.size());
    return err ? err : Error("no keys in " + path);
  }
  std::map<std::string, std::string> writable;
  std::string refused;
  for (const auto& [key, value] : values) {
    if (Error err = CheckWritable(key, value)) {
      log::Error("Config.SetValues refused:", err.Message());
      refused += refused.empty() ? err.Message() : "; " + err.Message();
      continue;
    }
    writable[EscapeKey(key)] = EscapeValue(value);
  }
  if (writable.empty()) return Error(refused.empty() ? "no values to write" : refused);
  DropFamilies(keys, writable);
  for (const auto& [key, value] : writable) keys[key] = value;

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
  return refused.empty() ? Error() : Error(refused);
}

// Replaces the file in one step so that no reader, and no crash, ever sees half of it: the
// text goes to the ".bak" path, is flushed to the disk and checked, takes over the file's
// permissions and owner (a new file stays owner-only: it holds the access key), and is
// renamed over the file. Any failure leaves the old file as it was and no ".bak" behind.
//
// A linked file is written beside the link's target and renamed there, so the link stays.
Error ConfigStore::writeFile(const std::string& link, const std::string& text) {
  auto resolved = fs_.ResolveLinks(link);
  if (!resolved) return resolved.Err();
  const std::string path = *resolved;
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
