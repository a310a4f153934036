#include "collector/cli.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>

#include "collector/control.h"
#include "collector/control_socket.h"
#include "collector/json_value.h"
#include "collector/server.h"
#include "lang/license/license.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

// Options of the form "--name value"; the rest are positional.
struct Parsed {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

Result<Parsed> ParseArgs(const Args& args, const std::vector<std::string>& known) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0 && parsed.positional.empty()) {
      std::string name = a.substr(2);
      std::string value;
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else {
        if (i + 1 >= args.size()) return Error("option --" + name + " needs a value");
        value = args[++i];
      }
      if (std::find(known.begin(), known.end(), name) == known.end())
        return Error("unknown option --" + name);
      parsed.options[name] = value;
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

template <typename T>
std::optional<T> Number(const std::string& text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<Bytes> FromHex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t b = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(b);
  }
  return out;
}

int UsageError(std::ostream& err, const std::string& why) {
  err << "ostrel-collector: " << why << "\n\n" << Usage();
  return 2;
}

std::string Dump(const json& j, int indent = -1) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string ControlPath(const Parsed& p) {
  auto it = p.options.find("control");
  return it != p.options.end() ? it->second : DefaultControlPath();
}

Result<std::string> ReadLicenseFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Error("cannot read license file " + path);
  std::string key;
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
  return key;
}

}  // namespace

std::string Usage() {
  std::string names;
  for (const auto& [name, id] : CommandNames()) names += "  " + name + "=" + std::to_string(id);
  return "usage:\n"
         "  ostrel-collector license --pcode N [--key HEX] [--bits 128|192|256]\n"
         "  ostrel-collector serve [--listen HOST:PORT] (--license KEY | --license-file FILE)\n"
         "                         [--cypher-level 0|128|192|256|any] [--out FILE] [--control PATH]\n"
         "  ostrel-collector request [--control PATH] [--agent N] [--timeout MS] ID [key=value ...]\n"
         "  ostrel-collector agents [--control PATH]\n"
         "\n"
         "ID is a number or one of:\n" +
         names +
         "\n"
         "A value is JSON when it parses as JSON (5, 1.5, true, null, \"text\", [..], {..}), otherwise "
         "text.\n";
}

int RunLicense(const Args& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseArgs(args, {"pcode", "key", "bits"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  if (!parsed->positional.empty()) return UsageError(err, "license takes no arguments");
  auto pcode_text = parsed->options.find("pcode");
  if (pcode_text == parsed->options.end()) return UsageError(err, "license needs --pcode");
  auto pcode = Number<std::int64_t>(pcode_text->second);
  if (!pcode || *pcode == 0) return UsageError(err, "--pcode must be a non-zero number");

  Bytes key;
  if (auto it = parsed->options.find("key"); it != parsed->options.end()) {
    auto bytes = FromHex(it->second);
    if (!bytes) return UsageError(err, "--key must be hex digits in pairs");
    key = std::move(*bytes);
  } else {
    int bits = 128;
    if (auto it = parsed->options.find("bits"); it != parsed->options.end()) {
      auto b = Number<int>(it->second);
      if (!b || (*b != 128 && *b != 192 && *b != 256))
        return UsageError(err, "--bits must be 128, 192 or 256");
      bits = *b;
    }
    auto fresh = license::NewSecureKey(bits);
    if (!fresh) {
      err << "ostrel-collector: " << fresh.Err().Message() << "\n";
      return 1;
    }
    key = std::move(*fresh);
  }
  out << license::Make(*pcode, key) << "\n";
  return 0;
}

int RunServe(const Args& args, std::ostream& out, std::ostream& err, BlockingQueue<int>& stop) {
  auto parsed = ParseArgs(args, {"listen", "license", "license-file", "cypher-level", "out", "control"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  if (!parsed->positional.empty()) return UsageError(err, "serve takes no arguments");
  const auto& o = parsed->options;

  ServerOptions options;
  options.listen = o.contains("listen") ? o.at("listen") : "127.0.0.1:6600";
  if (o.contains("license") == o.contains("license-file")) {
    return UsageError(err, "serve needs one of --license and --license-file");
  }
  if (o.contains("license")) {
    options.license = o.at("license");
  } else {
    auto key = ReadLicenseFile(o.at("license-file"));
    if (!key) {
      err << "ostrel-collector: " << key.Err().Message() << "\n";
      return 1;
    }
    options.license = std::move(*key);
  }
  if (o.contains("cypher-level")) {
    const std::string& level = o.at("cypher-level");
    auto n = Number<int>(level);
    if (level == "any") {
      options.cypher_level = -1;
    } else if (n && (*n == 0 || *n == 128 || *n == 192 || *n == 256)) {
      options.cypher_level = *n;
    } else {
      return UsageError(err, "--cypher-level must be 0, 128, 192, 256 or any");
    }
  }

  std::ofstream file;
  if (o.contains("out")) {
    file.open(o.at("out"), std::ios::app);
    if (!file) {
      err << "ostrel-collector: cannot open " << o.at("out") << "\n";
      return 1;
    }
  }
  // Events arrive one at a time (the server serialises them).
  options.on_event = [&out, &file](const json& event) {
    std::string line = Dump(event);
    out << line << std::endl;
    if (file.is_open()) file << line << std::endl;
  };

  Server server(std::move(options));
  if (Error e = server.Start()) {
    err << "ostrel-collector: " << e.Message() << "\n";
    return 1;
  }
  std::string control_path = ControlPath(*parsed);
  auto control = ControlListener::Start(
      control_path, [&server](const json& message) { return HandleControl(server, message); });
  if (!control) {
    err << "ostrel-collector: " << control.Err().Message() << "\n";
    return 1;
  }
  server.Emit({{"event", "control"}, {"path", control_path}});
  int sig = stop.Take();
  server.Emit({{"event", "stopping"}, {"signal", sig}});
  // Sessions first: a control client waiting for an agent's reply is let go at once.
  server.Stop();
  control->reset();
  return 0;
}

int RunRequest(const Args& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseArgs(args, {"control", "agent", "timeout"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  const auto& pos = parsed->positional;
  if (pos.empty()) return UsageError(err, "request needs a command ID");
  auto id = CommandId(pos[0]);
  if (!id) return UsageError(err, "unknown command " + pos[0]);

  json message = {{"op", "request"}, {"id", *id}, {"params", json::object()}};
  for (std::size_t i = 1; i < pos.size(); ++i) {
    auto eq = pos[i].find('=');
    if (eq == std::string::npos || eq == 0) return UsageError(err, "parameters are key=value: " + pos[i]);
    message["params"][pos[i].substr(0, eq)] = ArgumentJson(std::string_view(pos[i]).substr(eq + 1));
  }
  if (auto it = parsed->options.find("agent"); it != parsed->options.end()) {
    auto n = Number<int>(it->second);
    if (!n) return UsageError(err, "--agent must be a connection number");
    message["agent"] = *n;
  }
  auto timeout = kDefaultRequestTimeout;
  if (auto it = parsed->options.find("timeout"); it != parsed->options.end()) {
    auto n = Number<std::int64_t>(it->second);
    if (!n || *n <= 0 || *n > kMaxRequestTimeout.count())
      return UsageError(err, "--timeout must be 1..300000 ms");
    timeout = std::chrono::milliseconds(*n);
  }
  message["timeout_ms"] = timeout.count();

  auto answer = CallControl(ControlPath(*parsed), message, timeout + std::chrono::seconds(5));
  if (!answer) {
    err << "ostrel-collector: " << answer.Err().Message() << "\n";
    return 1;
  }
  if (!answer->value("ok", false)) {
    err << "ostrel-collector: " << answer->value("error", std::string("request failed")) << "\n";
    return 1;
  }
  if (!answer->contains("reply")) {
    out << "sent; no reply expected\n";
    return 0;
  }
  out << Dump((*answer)["reply"], 2) << "\n";
  return 0;
}

int RunAgents(const Args& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseArgs(args, {"control"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  if (!parsed->positional.empty()) return UsageError(err, "agents takes no arguments");
  auto answer = CallControl(ControlPath(*parsed), {{"op", "agents"}}, std::chrono::seconds(5));
  if (!answer) {
    err << "ostrel-collector: " << answer.Err().Message() << "\n";
    return 1;
  }
  if (!answer->value("ok", false)) {
    err << "ostrel-collector: " << answer->value("error", std::string("failed")) << "\n";
    return 1;
  }
  out << Dump((*answer)["agents"], 2) << "\n";
  return 0;
}

}  // namespace ostrel::collector
