/*
 * Turns a configured log name into concrete paths in two separate steps. ExpandDirectives writes a
 * moment's local date and time into the % directives. ExpandWildcards walks the directories a
 * pattern reaches, one path element at a time, testing names with WildcardMatch, which hands
 * bracket classes to MatchClass. Nothing is kept between calls, so new files show up when the
 * expansion is repeated.
 */
#include "osinfo/logwatch/name_expansion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace ostrel::osinfo {
namespace {

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

std::string Two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string Strftime(const char* format, const std::tm& tm) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator(); }

// Matches one bracket class at the start of `pattern` against c; `used` is the length of
// the class, 0 when the "[" is not closed.
bool MatchClass(std::string_view pattern, char c, std::size_t& used) {
  std::size_t i = 1;
  bool negate = i < pattern.size() && pattern[i] == '^';
  if (negate) ++i;
  bool hit = false;
  bool first = true;
  for (; i < pattern.size(); ++i) {
    // A ] right after the opening [ or [^ is an ordinary member, so []a] takes ] or a.
    if (pattern[i] == ']' && !first) {
      used = i + 1;
      return hit != negate;
    }
    first = false;
    char lo = pattern[i];
    char hi = lo;
    // A - directly before the closing ] is literal; in [0-9] the range is taken whole and used
    // ends up 5.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
    }
    if (lo <= c && c <= hi) hit = true;
  }
  used = 0;
  return false;
}

}  // namespace

std::string ExpandDirectives(std::string_view name, std::int64_t now_ms, const LocalTimeFunction& local) {
  if (name.find('%') == std::string_view::npos) return std::string(name);
  // Rounds down for times before the epoch too: -1 ms gives second -1 and 999 ms, where plain
  // division would give 0 and -1.
  std::int64_t seconds = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
  int millis = static_cast<int>(now_ms - seconds * 1000);
  std::tm tm = local(static_cast<std::time_t>(seconds));
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%' || i + 1 >= name.size()) {
      out += name[i];
      continue;
    }
    char d = name[++i];
    switch (d) {
      case 'Y':
        out += std::to_string(tm.tm_year + 1900);
        break;
      case 'y':
        out += Two((tm.tm_year + 1900) % 100);
        break;
      case 'm':
        out += Two(tm.tm_mon + 1);
        break;
      case 'd':
        out += Two(tm.tm_mday);
        break;
      case 'H':
        out += Two(tm.tm_hour);
        break;
      case 'I':
        out += Two(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12);
        break;
      case 'M':
        out += Two(tm.tm_min);
        break;
      case 'S':
        out += Two(tm.tm_sec);
        break;
      case 'p':
        out += tm.tm_hour < 12 ? "AM" : "PM";
        break;
      case 'B':
        out += kMonths[tm.tm_mon % 12];
        break;
      case 'b':
        out += std::string(kMonths[tm.tm_mon % 12]).substr(0, 3);
        break;
      case 'A':
        out += kDays[tm.tm_wday % 7];
        break;
      case 'a':
        out += std::string(kDays[tm.tm_wday % 7]).substr(0, 3);
        break;
      case 'Z':
        out += Strftime("%Z", tm);
        break;
      case 'z':
        out += Strftime("%z", tm);
        break;
      // The dot is part of the output: at 7 ms, app%L.log becomes app.007.log.
      case 'L': {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03d", millis);
        out += buf;
        break;
      }
      case '%':
        out += '%';
        break;
      // An unknown directive stays as written, and so does a % at the very end of the name.
      default:
        out += '%';
        out += d;
    }
  }
  return out;
}

// Compares bytes, case included, and must use up the whole name. For example, a*bc against abbc
// first lets the star take nothing, fails at c against the second b, then restarts after the star
// with one more byte taken and matches.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtracking point per star: linear in practice, never exponential.
  std::size_t p = 0, n = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        std::size_t used = 0;
        bool hit = MatchClass(pattern.substr(p), name[n], used);
        if (used == 0) hit = name[n] == '[', used = 1;
        if (hit) {
          p += used;
          ++n;
          continue;
        }
      } else if (c == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcard(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

// A path without wildcards comes back unchecked, even if no such file exists; with wildcards, the
// result holds regular files found on disk, sorted because listing order is unspecified, and may
// be empty.
std::vector<std::string> ExpandWildcards(const std::string& path) {
  if (!HasWildcard(path)) return {path};
  // Split into the fixed prefix (up to the separator before the first wildcard element)
  // and the elements that follow.
  std::vector<std::string> elements;
  std::string prefix;
  std::size_t first_wild = path.find_first_of("*?[");
  std::size_t cut = first_wild;
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  prefix = path.substr(0, cut);
  std::size_t start = cut;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start) elements.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> current = {prefix};
  std::error_code ec;
  for (std::size_t e = 0; e < elements.size(); ++e) {
    std::vector<std::string> next;
    for (const std::string& dir : current) {
      auto join = [&](const std::string& leaf) {
        if (dir.empty() || IsSeparator(dir.back())) return dir + leaf;
        return dir + platform::PathSeparator() + leaf;
      };
      // Fixed elements are appended without looking at the disk; a path that does not exist drops
      // out at a later listing or at the final file test.
      if (!HasWildcard(elements[e])) {
        next.push_back(join(elements[e]));
        continue;
      }
      // An empty dir means a relative pattern: the current directory is listed, but join keeps the
      // bare name. A directory that cannot be opened sets ec, so the loop is skipped and the
      // others are still searched.
      std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (WildcardMatch(elements[e], leaf)) next.push_back(join(leaf));
      }
      ec.clear();
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  std::vector<std::string> files;
  for (auto& f : current) {
    // Follows symbolic links, so a link to a regular file counts; a failed query returns false and
    // drops the path.
    if (std::filesystem::is_regular_file(f, ec)) files.push_back(std::move(f));
    ec.clear();
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ostrel::osinfo
