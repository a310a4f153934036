// Watched names: date directives replaced with the local time, then wildcards matched
// against the directories, one path element at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::osinfo {

// The broken-down local time of a second (platform::LocalTime by default).
using LocalTimeFunction = std::function<std::tm(std::time_t)>;

// Replaces %Y %y %m %d %H %I %M %S %p %B %b %A %a %Z %z %L and %% with the time `now_ms`
// (milliseconds since the Unix epoch) as `local` breaks it down; any other % sequence
// stays as written.
std::string ExpandDirectives(std::string_view name, std::int64_t now_ms, const LocalTimeFunction& local);

// Whether one path element matches a pattern of * (any run), ? (one character) and
// bracket classes ("[a-c]", "[^0-9]"). An unclosed "[" stands for itself.
bool WildcardMatch(std::string_view pattern, std::string_view name);

bool HasWildcard(std::string_view path);

// The existing regular files a name stands for, sorted; the name itself when it has no
// wildcard (whether or not it exists).
std::vector<std::string> ExpandWildcards(const std::string& path);

}  // namespace ostrel::osinfo
