/*
 * Splits the text of two kernel tables into records, one line at a time. Both parsers take the
 * fields in their fixed order, so each NextField call matters even where its result is dropped. A
 * line that lacks a needed field or holds a bad number is skipped and the rest is still read.
 * Names and paths go through Unescape only after the split, since a decoded blank would otherwise
 * cut a field in two.
 */
#include "platform/linux/mountinfo_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {
namespace {

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs three octal digits after the backslash: "\040" gives 4 << 3 = 32, a space.
    // Anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = [](char c) { return c >= '0' && c <= '7'; };
      if (oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
        out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::string_view line;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    NextField(rest);  // mount id
    NextField(rest);  // parent id
    std::string_view dev = NextField(rest);
    std::string_view root = NextField(rest);
    std::string_view point = NextField(rest);
    std::string_view options = NextField(rest);
    // Optional fields up to the lone "-".
    std::string_view f;
    // There may be none or several of them; an empty field means the line ended without the
    // separator, and it is skipped below.
    do {
      f = NextField(rest);
    } while (!f.empty() && f != "-");
    if (f.empty()) continue;
    std::string_view type = NextField(rest);
    std::string_view source = NextField(rest);
    std::size_t colon = dev.find(':');
    if (colon == std::string_view::npos || point.empty() || type.empty()) continue;
    MountEntry e;
    if (!ParseNumber(dev.substr(0, colon), e.major) || !ParseNumber(dev.substr(colon + 1), e.minor)) continue;
    e.root = Unescape(root);
    e.mount_point = Unescape(point);
    e.options = std::string(options);
    e.fs_type = std::string(type);
    e.source = Unescape(source);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SwapArea> ParseSwaps(std::string_view text) {
  std::vector<SwapArea> out;
  std::string_view line;
  bool header = true;
  while (NextLine(text, line)) {
    if (header) {  // "Filename Type Size Used Priority"
      header = false;
      continue;
    }
    std::string_view rest = line;
    SwapArea a;
    a.filename = Unescape(NextField(rest));
    NextField(rest);  // type
    if (a.filename.empty() || !ParseNumber(NextField(rest), a.size_kb) ||
        !ParseNumber(NextField(rest), a.used_kb))
      continue;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace ostrel::platform::procfs
