#include "agent/cli/command_line.h"

#include <algorithm>
#include <cctype>

#include "agent/version.h"

namespace ostrel::cli {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string OptionSummary(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -license string\n"
         "    \tlicense\n"
         "  -ostrelip string\n"
         "    \tostrel ip address\n";
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome out;
  const std::string program = args.empty() ? "ostrel-agent" : args[0];
  CommandLine line;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first positional argument (or a lone "-")
    if (a == "--") {
      ++i;
      break;
    }
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      out.exit_code = 2;
      out.message = "bad flag syntax: " + a + "\n" + OptionSummary(program);
      return out;
    }
    std::string name = body, value;
    bool has_value = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.exit_code = 0;
      out.message = OptionSummary(program);
      return out;
    }
    std::string* target = name == "ostrelip" ? &line.ostrelip : name == "license" ? &line.license : nullptr;
    if (!target) {
      out.exit_code = 2;
      out.message = "flag provided but not defined: -" + name + "\n" + OptionSummary(program);
      return out;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        out.exit_code = 2;
        out.message = "flag needs an argument: -" + name + "\n" + OptionSummary(program);
        return out;
      }
      value = args[++i];
    }
    *target = value;
  }
  if (i < args.size()) line.command = Lower(args[i]);
  out.line = line;
  return out;
}

std::string UsageText(const std::string& message, const std::string& program) {
  return message + "\n\nusage: " + program +
         " <command>\n"
         "       where <command> is one of\n"
         "       install, remove, start, stop, test, foreground, version.\n";
}

std::string VersionMessage() {
  return std::string("Version ") + kAgentVersion + " build# " + kAgentBuild;
}

}  // namespace ostrel::cli
