#include "platform/windows_command_line.h"

#include <cctype>

namespace ostrel::platform {
namespace {

constexpr std::string_view kCmdSpecial = "&|<>^%!\"\r\n";

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  return true;
}

// Safe for cmd: the text holds none of its special characters; quoted when it holds a
// space or tab (a quoted run is taken whole by cmd and by the script's %1..%9).
std::string CmdWord(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t,;=") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  out.append(text).push_back('"');
  return out;
}

}  // namespace

bool IsBatchScript(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
  return EndsWithNoCase(program, ".bat") || EndsWithNoCase(program, ".cmd");
}

bool EndsInDotOrSpace(std::string_view program) {
  return !program.empty() && (program.back() == '.' || program.back() == ' ');
}

std::string QuoteProgramArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out.push_back('"');
  return out;
}

Result<WindowsCommandLine> BuildWindowsCommandLine(const std::string& program,
                                                   const std::vector<std::string>& args, bool search_path,
                                                   const std::string& system_dir,
                                                   std::string_view resolved_program) {
  WindowsCommandLine out;
  if (EndsInDotOrSpace(program)) {
    return Error("exec: \"" + program +
                 "\": the name ends in a dot or a space, which Windows drops when it opens the file; "
                 "name the script without them");
  }
  if (!IsBatchScript(program) && !IsBatchScript(resolved_program)) {
    out.application = search_path ? "" : program;
    out.line = QuoteProgramArgument(program);
    for (const auto& a : args) out.line.append(" ").append(QuoteProgramArgument(a));
    return out;
  }
  auto refuse = [&](const std::string& what, std::string_view text) {
    std::size_t at = text.find_first_of(kCmdSpecial);
    std::string shown;
    if (text[at] == '\r') {
      shown = "a carriage return";
    } else if (text[at] == '\n') {
      shown = "a line break";
    } else {
      shown.append("'").append(1, text[at]).append("'");
    }
    std::string message = "exec: \"";
    message.append(program).append("\": ").append(what).append(" holds ").append(shown);
    message.append(", which cmd.exe would interpret; a batch script takes no &|<>^%!\" or line breaks, ");
    message.append("so send the value without them or run a program instead of a script");
    return Error(message);
  };
  if (program.find_first_of(kCmdSpecial) != std::string::npos) return refuse("the script path", program);
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].find_first_of(kCmdSpecial) != std::string::npos)
      return refuse("argument " + std::to_string(i + 1), args[i]);
  // /d: no AutoRun commands from the registry; /s /c: the quotes around the whole rest
  // are removed and the rest run as it stands.
  out.application = system_dir + "\\cmd.exe";
  std::string inner = CmdWord(program);
  for (const auto& a : args) inner.append(" ").append(CmdWord(a));
  out.line = "cmd.exe /d /s /c \"";
  out.line.append(inner).push_back('"');
  return out;
}

}  // namespace ostrel::platform
