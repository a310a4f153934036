// Reading typed settings from a parsed configuration file, and turning the file into a
// configuration record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/properties/properties.h"

namespace ostrel::config {

// White space trimmed at both ends.
std::string TrimSpace(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
std::optional<bool> ParseBool(std::string_view text);
// Decimal with an optional sign, within the type's range.
std::optional<std::int32_t> ParseInt32(std::string_view text);
std::optional<std::int64_t> ParseInt64(std::string_view text);

// Split at every run of the delimiter characters, empty pieces dropped, pieces untrimmed.
// Either argument empty gives the text alone.
std::vector<std::string> Tokenize(std::string_view text, std::string_view delimiters);
// Split at every single separator, empty pieces kept ("" gives one empty piece).
std::vector<std::string> SplitEach(std::string_view text, char separator);

// The key's expanded value trimmed; a missing key (or one that does not expand) gives def.
std::string getValueDefault(const properties::Properties& p, const std::string& key, const std::string& def);
std::string getValue(const properties::Properties& p, const std::string& key);
bool getBoolean(const properties::Properties& p, const std::string& key, bool def);
std::int32_t getInt(const properties::Properties& p, const std::string& key, std::int32_t def);
std::int64_t getLong(const properties::Properties& p, const std::string& key, std::int64_t def);
// getInt, and def (with a debug line) for a number outside 1..65535.
std::int32_t getPort(const properties::Properties& p, const std::string& key, std::int32_t def);

// "name:host:port" entries separated by commas; entries whose port is not in 1..65535 are
// left out (one debug line each). problems, when given, receives a line for each entry that
// is skipped or whose host or port will not do.
DownCheckTargets ParseDowncheckTarget(std::string_view text, std::vector<std::string>* problems = nullptr);

// The record the file gives, starting from the previous record (the down-check targets are
// rebuilt only when their text changed). Nothing when the file says `enabled` is false.
std::optional<Config> BuildConfig(const properties::Properties& p, const Config& previous);

}  // namespace ostrel::config
