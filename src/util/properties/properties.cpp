/*
 * Loads properties text and answers lookups in it. LoadFile expands the path, reads the file and
 * hands the bytes to Load, which decodes, parses and test-expands the values. They stay raw in m,
 * so Get and TryGet expand anew on each call unless DisableExpansion is set. Get and MustLoadFile
 * send errors to a process-wide handler guarded by a mutex; TryGet, Load and LoadFile return them.
 */
#include "util/properties/properties.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/file_system.h"
#include "platform/local_time.h"
#include "util/properties/quote.h"
#include "util/no_destructor.h"

namespace ostrel::properties {
namespace {

std::mutex g_handler_mutex;

ErrorHandler& TheHandler() {
  static NoDestructor<ErrorHandler> handler;  // a reload thread may parse until exit
  return *handler;
}

void DefaultHandler(const Error& error) {
  std::tm local = platform::LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::fprintf(stderr, "%s%s\n", stamp, error.Message().c_str());
  // _Exit is not bound to flush stdio buffers, so all output streams are flushed by hand.
  std::fflush(nullptr);
  std::_Exit(1);
}

std::optional<std::string> Environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  TheHandler() = std::move(handler);
}

void HandleError(const Error& error) {
  ErrorHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    // Copied so that it runs outside the lock; a handler that calls SetErrorHandler would
    // otherwise block on the mutex its own thread holds.
    handler = TheHandler();
  }
  if (handler) {
    handler(error);
  } else {
    DefaultHandler(error);
  }
}

Result<std::string> Properties::Expand(std::string_view input, std::vector<std::string>* unset) const {
  std::string text(input);
  std::set<std::string> seen;
  // An empty Prefix would match at every position, so without both marks the text is returned
  // unexpanded.
  if (Prefix.empty() || Postfix.empty()) return text;
  for (;;) {
    // The search restarts from the beginning after each replacement, which is how inserted text
    // gets expanded. With a = "${b}" and b = "${a}", expanding a's value meets b, then a, then b
    // again and stops with the circular error.
    auto start = text.find(Prefix);
    if (start == std::string::npos) return text;
    auto name_at = start + Prefix.size();
    auto end = text.find(Postfix, name_at);
    if (end == std::string::npos) return Error("malformed expression");
    std::string name = text.substr(name_at, end - name_at);
    if (seen.contains(name)) return Error("circular reference");
    auto it = m.find(name);
    std::string value;
    if (it != m.end()) {
      value = it->second;
    } else if (auto env = Environment(name)) {
      value = std::move(*env);
    } else if (unset) {
      unset->push_back(name);
    }
    seen.insert(std::move(name));
    text.replace(start, end + Postfix.size() - start, value);
  }
}

Result<std::optional<std::string>> Properties::TryGet(const std::string& key) const {
  auto it = m.find(key);
  if (it == m.end()) return std::optional<std::string>();
  if (DisableExpansion) return std::optional<std::string>(it->second);
  auto expanded = Expand(it->second);
  if (!expanded) {
    return Error(expanded.Err().Message() + " in " + QuoteText(key + " = " + it->second));
  }
  return std::optional<std::string>(std::move(*expanded));
}

std::optional<std::string> Properties::Get(const std::string& key) const {
  auto got = TryGet(key);
  if (!got) {
    HandleError(got.Err());
    return std::nullopt;
  }
  return std::move(*got);
}

Result<Properties> Load(std::string_view bytes, Encoding encoding) {
  auto text = Decode(bytes, encoding);
  if (!text) return text.Err();
  auto parsed = Parse(*text);
  if (!parsed) return parsed;
  for (const auto& key : parsed->k) {
    // Only success matters here: the expanded text is discarded and m keeps the raw value.
    auto expanded = parsed->Expand(parsed->m[key]);
    if (!expanded) return expanded.Err();
  }
  return parsed;
}

Result<Properties> LoadFile(const std::string& path, Encoding encoding) {
  // A default record has no keys, so references in the path can only come from the environment.
  auto expanded_path = Properties{}.Expand(path);
  if (!expanded_path) return expanded_path.Err();
  auto contents = platform::LocalFileSystem().ReadFile(*expanded_path);
  if (!contents) return contents.Err();
  // With it, a value that ends the file in a lone backslash reads as a line continuation instead
  // of failing with "premature EOF".
  contents->push_back('\n');
  return Load(*contents, encoding);
}

Properties MustLoadFile(const std::string& path, Encoding encoding) {
  auto loaded = LoadFile(path, encoding);
  if (!loaded) {
    HandleError(loaded.Err());
    return Properties{};
  }
  return std::move(*loaded);
}

}  // namespace ostrel::properties
