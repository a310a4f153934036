/*
 * Splits the arguments into options, a command word and the arguments after it, and builds the
 * texts for help and usage errors. ParseCommandLine prints nothing itself: it returns either a
 * filled line, or no line with an exit code and a message. The help texts come from the tables in
 * help_topics, so a new entry there shows up without a change here.
 */
#include "agent/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "agent/cli/help_topics.h"
#include "agent/version.h"

namespace ostrel::cli {
namespace {

std::string Lower(std::string s) {
  // Taking each character as unsigned char matters: tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// "  name         text", the text wrapped at 100 columns under its first line; a name
// too long for its column stands on a line of its own.
std::string HelpItem(std::string_view name, std::string_view text) {
  constexpr std::size_t kIndent = 15, kWidth = 100;
  std::string out = "  " + std::string(name);
  // With the two leading blanks, a name of up to 12 characters fits: 14 + 1 is not above 15, and
  // one blank is left before the text. A name of 13 moves the text to the next line.
  if (out.size() + 1 > kIndent) {
    out += "\n";
    out += std::string(kIndent, ' ');
  } else {
    out += std::string(kIndent - out.size(), ' ');
  }
  std::size_t column = kIndent;
  bool first = true;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the blank before the word. A word that ends exactly at column 100 stays; a longer
    // one starts a new line without that blank, and a word wider than the text column is not
    // broken.
    if (!first && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(kIndent, ' ');
      column = kIndent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + "\n";
}

}  // namespace

std::string OptionSummary(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& o : OptionHelp())
    out += "  -" + std::string(o.name) + " " + std::string(o.value) + "\n    \t" + std::string(o.usage) + "\n";
  return out;
}

std::string HelpText(const std::string& program) {
  std::string out = OptionSummary(program);
  out += "Commands:\n";
  for (const auto& c : CommandHelp()) out += HelpItem(c.name, c.text);
  out += "Environment:\n";
  for (const auto& e : EnvironmentHelp()) out += HelpItem(e.name, e.text);
  out += "Exit status:\n";
  for (const auto& x : ExitStatusHelp()) out += HelpItem(x.name, x.text);
  out += "More: man 8 ostrel-agent\n";
  return out;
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
    // "-license" and "--license" both leave "license". A third dash stays in body and is refused
    // below.
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      out.exit_code = 2;
      out.message = "bad flag syntax: " + a + "\n" + OptionSummary(program);
      return out;
    }
    std::string name = body, value;
    bool has_value = false;
    // Only the first "=" separates, so a value may contain more of them. "-license=" counts as
    // given, with an empty value, and does not take the next argument.
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.exit_code = 0;
      out.message = HelpText(program);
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
      // The next argument is taken whatever it looks like, even when it begins with a dash. Moving
      // i on keeps the loop from reading it again as an option or as the command.
      value = args[++i];
    }
    *target = value;
  }
  if (i < args.size()) {
    line.command = Lower(args[i]);
    line.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  }
  // Set on this path alone; callers tell a good parse from a stop by whether line is present.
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

bool IsConsoleCommand(const std::vector<std::string>& args) {
  // When the options do not parse or help is asked for, there is no line and the answer is false.
  auto parsed = ParseCommandLine(args);
  return parsed.line && parsed.line->command && (*parsed.line->command == "check" || *parsed.line->command == "sample");
}

}  // namespace ostrel::cli
