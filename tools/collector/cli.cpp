/*
 * Implements the collector's subcommands: each parses its arguments, checks them all, does its
 * work and returns an exit status. RunServe is the long-running one: it starts the server, then
 * the control listener, remote write, the metrics page and the summary loop, and blocks until a
 * signal number arrives. Events reach the outputs and the shared Metrics object through one
 * callback, and the other parts read from that Metrics. RunRequest and RunAgents are short-lived
 * clients that talk to a running RunServe over its control socket. The parts refer to each other,
 * so the order of starting and stopping them matters.
 */
#include "collector/cli.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "collector/control.h"
#include "collector/control_socket.h"
#include "collector/json_value.h"
#include "collector/metrics.h"
#include "collector/metrics_http.h"
#include "collector/remote_write.h"
#include "collector/server.h"
#include "lang/license/license.h"

namespace ostrel::collector {
namespace {

using nlohmann::json;

constexpr auto kSummaryPeriod = std::chrono::seconds(5);
// The agent's quickest figures come every 5 s: a push each 5 s sends each change once.
constexpr auto kRemoteWritePeriod = std::chrono::seconds(5);

// Options of the form "--name value"; the rest are positional.
struct Parsed {
  std::map<std::string, std::string> options;  // the last value of each
  std::map<std::string, std::vector<std::string>> every;  // every value, for repeatable options
  std::vector<std::string> positional;
};

// A flag (in `flags`) takes no value.
Result<Parsed> ParseArgs(const Args& args, const std::vector<std::string>& known,
                         const std::vector<std::string>& flags = {}) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options end at the first positional argument, and whatever follows is positional too. In
    // `request 5 --agent 2` both `--agent` and `2` therefore become parameters, and RunRequest
    // refuses `--agent` for having no `=`.
    if (a.rfind("--", 0) == 0 && parsed.positional.empty()) {
      std::string name = a.substr(2);
      std::string value;
      auto eq = name.find('=');
      // Flags are compared before the text is split at `=`, so `--summary` matches but
      // `--summary=1` goes on as an ordinary option and is refused as unknown.
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        parsed.options[name] = "true";
        continue;
      }
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else {
        if (i + 1 >= args.size()) return Error("option --" + name + " needs a value");
        // The next argument is taken as the value whatever it looks like, even if it begins with
        // `--`. Advancing i here keeps the loop from reading it again.
        value = args[++i];
      }
      if (std::find(known.begin(), known.end(), name) == known.end())
        return Error("unknown option --" + name);
      parsed.options[name] = value;
      parsed.every[name].push_back(value);
    } else {
      parsed.positional.push_back(a);
    }
  }
  return parsed;
}

// The whole text must be one number that fits T. "12x", " 12", "+12", an empty text and an
// overflowing value all give nullopt, so callers need only check ranges.
template <typename T>
std::optional<T> Number(const std::string& text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Takes two digits per byte in either case: "0aFF" gives the bytes 0x0a and 0xff. An empty text or
// an odd length gives nullopt, and so does a "0x" prefix, because parsing stops at the x before
// the pair is used up.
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

// The replace handler matters because strings may hold bytes that are not valid UTF-8, for which
// dump would throw by default. An indent of -1 keeps the whole value on one line, as the
// line-per-event output needs.
std::string Dump(const json& j, int indent = -1) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The serving command and its clients all find the socket through this function, so they meet at
// the same path when none of them is given --control.
std::string ControlPath(const Parsed& p) {
  auto it = p.options.find("control");
  return it != p.options.end() ? it->second : DefaultControlPath();
}

// The first line of a file, without trailing blanks: a key, a password or a token.
Result<std::string> ReadFirstLine(const std::string& path, const std::string& what) {
  std::ifstream in(path);
  if (!in) return Error("cannot read " + what + " " + path);
  std::string key;
  // An empty file gives an empty text and no error; only a file that cannot be opened is reported.
  // Trimming `\r` lets files with Windows line endings work.
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
  return key;
}

}  // namespace

namespace {

// CommandUsage finds an entry by its name and prints both texts, while Usage prints only the
// synopses. A new subcommand needs an entry here to appear in either.
struct CommandHelp {
  const char* name;
  const char* synopsis;
  const char* details;
};

// Each subcommand's usage line and what its options do.
constexpr CommandHelp kCommands[] = {
    {"license", "ostrel-collector license --pcode N [--key HEX] [--bits 128|192|256]",
     "Prints an access key for project code N, to give the agent as license= and the\n"
     "collector as --license.\n"
     "  --pcode N      project code (non-zero)\n"
     "  --key HEX      the key bytes in hex; default: a random key\n"
     "  --bits B       length of a random key: 128 (default), 192 or 256\n"},
    {"serve",
     "ostrel-collector serve [--listen HOST:PORT] (--license KEY | --license-file FILE)\n"
     "                         [--cypher-level 0|128|192|256|any] [--out FILE] [--control PATH]\n"
     "                         [--metrics [HOST:]PORT] [--metrics-top N] [--summary]\n"
     "                         [--remote-write URL]... [--remote-write-user USER\n"
     "                         --remote-write-password-file FILE | --remote-write-token-file FILE]",
     "Accepts agents, answers time synchronisation and keep-alives, and prints everything\n"
     "they send as one JSON object per line until Ctrl-C.\n"
     "  --listen HOST:PORT   where agents connect (default 127.0.0.1:6600)\n"
     "  --license KEY        the access key the agents use\n"
     "  --license-file FILE  the same, read from the first line of FILE\n"
     "  --cypher-level L     AES key length agents must announce (default 128; any: accept all)\n"
     "  --out FILE           also append the JSON lines to FILE\n"
     "  --control PATH       Unix socket for request and agents\n"
     "                       (default $XDG_RUNTIME_DIR/ostrel-collector.sock)\n"
     "  --metrics [HOST:]PORT  serve GET /metrics for Prometheus (host default 127.0.0.1)\n"
     "  --metrics-top N      processes exported per agent, the busiest by CPU (default 20)\n"
     "  --max-agents N       agents served at once, further connections refused (default 1024;\n"
     "                       each takes a thread and a descriptor: raise ulimit -n with it)\n"
     "  --summary            print a summary of every agent each 5 s instead of the JSON lines\n"
     "                       (which --out still writes)\n"
     "  --remote-write URL   push every agent's series to Prometheus-compatible storage with\n"
     "                       remote write (e.g. http://127.0.0.1:9090/api/v1/write); repeatable\n"
     "  --remote-write-user USER, --remote-write-password-file FILE\n"
     "                       basic authentication for the remote-write endpoints\n"
     "  --remote-write-token-file FILE  a bearer token for them instead\n"},
    {"request", "ostrel-collector request [--control PATH] [--agent N] [--timeout MS] ID [key=value ...]",
     "Sends a control request to a connected agent through the running collector and prints\n"
     "the agent's reply as JSON.\n"
     "  --control PATH  the running collector's socket\n"
     "  --agent N       the connection number (see agents); default: the only agent\n"
     "  --timeout MS    how long to wait for the reply, 1..300000 ms\n"
     "  ID              a request number or name (see ostrel-collector --help)\n"
     "  key=value       parameters; a value is JSON when it parses as JSON, otherwise text\n"},
    {"agents", "ostrel-collector agents [--control PATH]",
     "Prints the agents connected to the running collector as JSON.\n"
     "  --control PATH  the running collector's socket\n"},
};

// Looks at every argument, including option values and request parameters. The commands call it
// before ParseArgs, which would reject `--help` as an option.
bool WantsHelp(const Args& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

int PrintHelp(std::ostream& out, const std::string& command) {
  out << CommandUsage(command);
  return 0;
}

}  // namespace

std::string CommandUsage(const std::string& command) {
  for (const auto& c : kCommands)
    if (command == c.name) return std::string("usage: ") + c.synopsis + "\n\n" + c.details;
  return Usage();
}

std::string Usage() {
  std::string names;
  for (const auto& [name, id] : CommandNames()) names += "  " + name + "=" + std::to_string(id);
  std::string out = "usage:\n";
  for (const auto& c : kCommands) out += std::string("  ") + c.synopsis + "\n";
  return out +
         "\n"
         "ID is a number or one of:\n" +
         names +
         "\n"
         "A value is JSON when it parses as JSON (5, 1.5, true, null, \"text\", [..], {..}), otherwise "
         "text.\n"
         "ostrel-collector COMMAND --help describes a command.\n";
}

// Nothing reaches `out` until the project code and key are both valid, so a script can take the
// output as the key. --bits is looked at only when a random key has to be made.
int RunLicense(const Args& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) return PrintHelp(out, "license");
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
    // The arguments were fine at this point, so a failure gives status 1 without the usage text,
    // unlike the status 2 of a usage error.
    if (!fresh) {
      err << "ostrel-collector: " << fresh.Err().Message() << "\n";
      return 1;
    }
    key = std::move(*fresh);
  }
  out << license::Make(*pcode, key) << "\n";
  return 0;
}

// Works in three stages: check the options, start the parts, then wait on `stop` and take the
// parts down. Usage errors are all found in the first stage, before any socket or output file is
// opened, though the license and credential files are read along the way.
int RunServe(const Args& args, std::ostream& out, std::ostream& err, BlockingQueue<int>& stop) {
  if (WantsHelp(args)) return PrintHelp(out, "serve");
  auto parsed = ParseArgs(
      args,
      {"listen", "license", "license-file", "cypher-level", "out", "control", "metrics", "metrics-top",
       "max-agents", "remote-write", "remote-write-user", "remote-write-password-file", "remote-write-token-file"},
      {"summary"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  if (!parsed->positional.empty()) return UsageError(err, "serve takes no arguments");
  const auto& o = parsed->options;

  ServerOptions options;
  options.listen = o.contains("listen") ? o.at("listen") : "127.0.0.1:6600";
  // The two sides are equal when both options are given and when neither is, so one test refuses
  // both cases.
  if (o.contains("license") == o.contains("license-file")) {
    return UsageError(err, "serve needs one of --license and --license-file");
  }
  if (o.contains("license")) {
    options.license = o.at("license");
  } else {
    auto key = ReadFirstLine(o.at("license-file"), "license file");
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

  if (o.contains("max-agents")) {
    auto n = Number<int>(o.at("max-agents"));
    // The range is checked while the number is still signed; a negative one cast to size_t would
    // become a huge limit.
    if (!n || *n < 1 || *n > 100000) return UsageError(err, "--max-agents must be 1..100000");
    options.max_sessions = static_cast<std::size_t>(*n);
  }

  MetricsOptions metrics_options;
  if (o.contains("metrics-top")) {
    auto n = Number<int>(o.at("metrics-top"));
    if (!n || *n < 1 || *n > 1000) return UsageError(err, "--metrics-top must be 1..1000");
    metrics_options.top_processes = static_cast<std::size_t>(*n);
  }
  const bool summary = o.contains("summary");
  RemoteWriteOptions remote_options;
  // `options` holds just the last URL, so the repeated ones come from `every`. ParseArgs fills
  // both together for options with a value, so at() finds the entry.
  const std::vector<std::string> remote_urls =
      o.contains("remote-write") ? parsed->every.at("remote-write") : std::vector<std::string>{};
  // Unequal means that one was given without the other. The later checks can then take the user
  // option as proof that the password file is there too.
  if (o.contains("remote-write-user") != o.contains("remote-write-password-file"))
    return UsageError(err, "--remote-write-user and --remote-write-password-file go together");
  if (o.contains("remote-write-user") && o.contains("remote-write-token-file"))
    return UsageError(err, "choose basic authentication or a bearer token for remote write, not both");
  if ((o.contains("remote-write-user") || o.contains("remote-write-token-file")) && remote_urls.empty())
    return UsageError(err, "remote-write credentials need --remote-write URL");
  if (o.contains("remote-write-user")) {
    remote_options.user = o.at("remote-write-user");
    auto password = ReadFirstLine(o.at("remote-write-password-file"), "password file");
    if (!password) {
      err << "ostrel-collector: " << password.Err().Message() << "\n";
      return 1;
    }
    remote_options.password = std::move(*password);
  }
  if (o.contains("remote-write-token-file")) {
    auto token = ReadFirstLine(o.at("remote-write-token-file"), "token file");
    if (!token) {
      err << "ostrel-collector: " << token.Err().Message() << "\n";
      return 1;
    }
    remote_options.bearer_token = std::move(*token);
  }
  // Stays null when nothing would read the figures, and the event callback then skips it. It is
  // shared because the callback, remote write, the metrics page and the summary thread each hold a
  // reference.
  std::shared_ptr<Metrics> metrics;
  if (summary || o.contains("metrics") || !remote_urls.empty())
    metrics = std::make_shared<Metrics>(metrics_options);

  std::ofstream file;
  if (o.contains("out")) {
    file.open(o.at("out"), std::ios::app);
    if (!file) {
      err << "ostrel-collector: cannot open " << o.at("out") << "\n";
      return 1;
    }
  }
  // Events arrive one at a time (the server serialises them).
  // With --summary the standard output shows the summary instead of the JSON lines.
  options.on_event = [&out, &file, metrics, summary](const json& event) {
    if (metrics) metrics->Observe(event);
    // Metrics has seen the event by now; returning here saves turning it into text that would go
    // nowhere.
    if (summary && !file.is_open()) return;
    std::string line = Dump(event);
    // std::endl flushes after each event, so a reader of a pipe or of the file sees it at once.
    if (!summary) out << line << std::endl;
    if (file.is_open()) file << line << std::endl;
  };

  Server server(std::move(options));
  if (Error e = server.Start()) {
    err << "ostrel-collector: " << e.Message() << "\n";
    return 1;
  }
  std::string control_path = ControlPath(*parsed);
  // Started after the server because its handler passes requests to the server by reference.
  auto control = ControlListener::Start(
      control_path, [&server](const json& message) { return HandleControl(server, message); });
  if (!control) {
    err << "ostrel-collector: " << control.Err().Message() << "\n";
    return 1;
  }
  server.Emit({{"event", "control"}, {"path", control_path}});
  std::shared_ptr<RemoteWrite> remote;
  if (!remote_urls.empty()) {
    std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints;
    for (const std::string& url : remote_urls) {
      // Each endpoint gets its own copy, with the shared credentials but its own URL and state
      // callback.
      RemoteWriteOptions one = remote_options;
      one.url = url;
      one.on_state = [&server](const std::string& where, const std::string& what) {
        server.Emit({{"event", "remote_write"}, {"url", where}, {"state", what}});
      };
      auto endpoint = RemoteWriteEndpoint::Start(std::move(one));
      if (!endpoint) {
        err << "ostrel-collector: " << endpoint.Err().Message() << "\n";
        server.Stop();
        return 1;
      }
      endpoints.push_back(std::move(*endpoint));
    }
    // `metrics` cannot be null here, since having any remote-write URL is one of the conditions
    // that create it.
    remote = std::make_shared<RemoteWrite>(std::move(endpoints), [metrics] { return metrics->Samples(); },
                                           [&server] { return server.NowMs(); });
    remote->StartLoop(kRemoteWritePeriod);
  }
  std::unique_ptr<MetricsHttp> http;
  if (o.contains("metrics")) {
    // Captures `remote` by value, so remote write must be set up before this point for its own
    // figures to appear on the page. The capture is also a second reference to it, which affects
    // the order of shutdown.
    auto started = MetricsHttp::Start(o.at("metrics"), [metrics, remote] {
      std::string text = metrics->Exposition();
      if (remote) {
        ExpositionWriter own;
        remote->WriteMetrics(own);
        text += own.Text();
      }
      return text;
    });
    if (!started) {
      err << "ostrel-collector: " << started.Err().Message() << "\n";
      server.Stop();
      return 1;
    }
    http = std::move(*started);
    server.Emit({{"event", "metrics"},
                 {"url", "http://" + http->Host() + ":" + std::to_string(http->Port()) + "/metrics"}});
  }
  std::jthread summary_loop;
  if (summary) {
    // The thread takes its own reference to `metrics` but only a reference to `out`, so it must be
    // joined before RunServe returns.
    summary_loop = std::jthread([&out, metrics](std::stop_token token) {
      std::mutex mu;
      std::condition_variable_any cv;
      // The first summary waits until every agent's figures and names are there: a first
      // screen of dashes and hashes says nothing.
      bool shown = false;
      while (!token.stop_requested()) {
        try {
          auto agents = metrics->Summaries();
          // `shown` is set once and stays set: an agent that connects later and is not ready yet
          // does not hold back the following summaries.
          if (shown || Metrics::AllReady(agents)) {
            out << Metrics::SummaryText(agents) << std::endl;
            shown = true;
          }
        } catch (...) {
          // A summary that cannot be printed is skipped; the next one comes in 5 s.
        }
        // The mutex and condition variable guard no data. They make the pause interruptible: the
        // predicate is constantly false, so the wait ends after the period or as soon as a stop is
        // requested.
        std::unique_lock lock(mu);
        cv.wait_for(lock, token, kSummaryPeriod, [] { return false; });
      }
    });
  }
  // Blocks the calling thread for the whole time of serving; the work goes on in the other threads
  // until a value is put on the queue.
  int sig = stop.Take();
  // Assigning an empty jthread asks the old one to stop and joins it, so no summary is written to
  // `out` from here on.
  summary_loop = std::jthread();
  // Goes before `remote` because the page's callback holds a reference to it; in the other order,
  // remote.reset() would not release the last one.
  http.reset();
  remote.reset();
  // Sent while the server is still up, so the event takes the same callback to the outputs as all
  // the others.
  server.Emit({{"event", "stopping"}, {"signal", sig}});
  // Sessions first: a control client waiting for an agent's reply is let go at once.
  server.Stop();
  control->reset();
  return 0;
}

// Builds one JSON message from the arguments, sends it over the control socket and prints the
// reply. A bad argument gives status 2 before anything is sent; a failed call or a refusal gives
// 1.
int RunRequest(const Args& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) return PrintHelp(out, "request");
  auto parsed = ParseArgs(args, {"control", "agent", "timeout"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  const auto& pos = parsed->positional;
  if (pos.empty()) return UsageError(err, "request needs a command ID");
  auto id = CommandId(pos[0]);
  if (!id) return UsageError(err, "unknown command " + pos[0]);

  json message = {{"op", "request"}, {"id", *id}, {"params", json::object()}};
  for (std::size_t i = 1; i < pos.size(); ++i) {
    // Splits at the first `=`, so `q=a=b` sets q to `a=b`, and `q=` passes an empty value. `=5` is
    // refused for lack of a name. When a name is repeated, the last value wins.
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

  // The client waits 5 s longer than the timeout it sends along, so that the collector can report
  // an expired request itself before the client gives up. With --timeout 300000 the client waits
  // 305 s.
  auto answer = CallControl(ControlPath(*parsed), message, timeout + std::chrono::seconds(5));
  if (!answer) {
    err << "ostrel-collector: " << answer.Err().Message() << "\n";
    return 1;
  }
  // The call itself worked, but the collector may still have refused the request. An answer
  // without `ok` counts as a failure.
  if (!answer->value("ok", false)) {
    err << "ostrel-collector: " << answer->value("error", std::string("request failed")) << "\n";
    return 1;
  }
  // A missing reply is a success here: the request was accepted and has nothing to print.
  if (!answer->contains("reply")) {
    out << "sent; no reply expected\n";
    return 0;
  }
  out << Dump((*answer)["reply"], 2) << "\n";
  return 0;
}

int RunAgents(const Args& args, std::ostream& out, std::ostream& err) {
  if (WantsHelp(args)) return PrintHelp(out, "agents");
  auto parsed = ParseArgs(args, {"control"});
  if (!parsed) return UsageError(err, parsed.Err().Message());
  if (!parsed->positional.empty()) return UsageError(err, "agents takes no arguments");
  // No agent has to answer for this list, so a short fixed limit takes the place of a --timeout
  // option.
  auto answer = CallControl(ControlPath(*parsed), {{"op", "agents"}}, std::chrono::seconds(5));
  if (!answer) {
    err << "ostrel-collector: " << answer.Err().Message() << "\n";
    return 1;
  }
  // As in RunRequest, a failed call and an answer that says it failed are told apart, and both end
  // with status 1.
  if (!answer->value("ok", false)) {
    err << "ostrel-collector: " << answer->value("error", std::string("failed")) << "\n";
    return 1;
  }
  out << Dump((*answer)["agents"], 2) << "\n";
  return 0;
}

}  // namespace ostrel::collector
