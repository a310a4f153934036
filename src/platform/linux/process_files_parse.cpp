/*
 * Turns text already read from a process's proc files into typed fields, without opening a file
 * itself. The parsers walk string views over the caller's text and copy out only what they return.
 * A stat text that does not parse, or a missing or malformed Uid line, yields nothing, while io
 * counters that are absent stay 0.
 */
#include "platform/linux/process_files_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

// Splits at the first "(" and the last ")", because the name may hold spaces and parentheses: in
// "42 (a) b) S 1 ..." the name is "a) b".
std::optional<ProcessStatFields> ParseProcessStat(std::string_view text) {
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStatFields f;
  if (!ParseNumber(text.substr(0, open - (open > 0 && text[open - 1] == ' ' ? 1 : 0)), f.pid))
    return std::nullopt;
  f.comm = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields from the third on: state(3) ppid(4) ... flags(9) ... utime(14) stime(15) ... starttime(22)
  // vsize(23) rss(24).
  std::string_view fields[22];
  int n = 0;
  for (; n < 22; ++n) {
    fields[n] = NextField(rest);
    if (fields[n].empty()) break;
  }
  if (n < 22) return std::nullopt;
  f.state = fields[0][0];
  // Field k of the line sits at index k - 3, so flags (9) is fields[6] and rss (24) is fields[21].
  if (!ParseNumber(fields[1], f.ppid) || !ParseNumber(fields[6], f.flags) ||
      !ParseNumber(fields[11], f.utime) || !ParseNumber(fields[12], f.stime) ||
      !ParseNumber(fields[19], f.starttime) || !ParseNumber(fields[21], f.rss_pages))
    return std::nullopt;
  return f;
}

std::optional<std::uint32_t> ParseStatusUid(std::string_view text) {
  std::string_view line;
  while (NextLine(text, line)) {
    if (line.substr(0, 4) != "Uid:") continue;
    std::string_view rest = line.substr(4);
    std::uint32_t uid = 0;
    if (ParseNumber(NextField(rest), uid)) return uid;
    return std::nullopt;
  }
  return std::nullopt;
}

ProcessIo ParseProcessIo(std::string_view text) {
  ProcessIo io;
  std::string_view line;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    std::string_view key = NextField(rest);
    if (key == "rchar:")
      io.rchar = NumberOr0(NextField(rest));
    else if (key == "wchar:")
      io.wchar = NumberOr0(NextField(rest));
  }
  return io;
}

// Trailing NULs go first, or the last one would become a space at the end: "ls", NUL, "-l", NUL
// gives "ls -l".
std::string JoinCmdline(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string out(raw);
  for (char& c : out)
    if (c == '\0') c = ' ';
  return out;
}

}  // namespace ostrel::platform::procfs
