/*
 * Reads kernel tables of names and numbers into maps, line by line, and derives the droppable page
 * cache from the memory table. Lines without a readable number are skipped, and the first of two
 * equal names is kept because emplace does not overwrite.
 */
#include "platform/linux/meminfo_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

std::map<std::string, std::uint64_t, std::less<>> ParseMemInfo(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> out;
  std::string_view line;
  while (NextLine(text, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view rest = line.substr(colon + 1);
    std::uint64_t v = 0;
    if (!ParseNumber(NextField(rest), v)) continue;
    // Values without the unit stay as they are, while 16 kB becomes 16384.
    if (NextField(rest) == "kB") v *= 1024;
    out.emplace(std::string(line.substr(0, colon)), v);
  }
  return out;
}

std::map<std::string, std::uint64_t, std::less<>> ParseVmStat(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> out;
  std::string_view line;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    std::string_view key = NextField(rest);
    std::uint64_t v = 0;
    if (!key.empty() && ParseNumber(NextField(rest), v)) out.emplace(std::string(key), v);
  }
  return out;
}

std::uint64_t ReclaimableCache(const std::map<std::string, std::uint64_t, std::less<>>& meminfo) {
  auto get = [&](std::string_view key) {
    auto it = meminfo.find(key);
    return it == meminfo.end() ? std::uint64_t{0} : it->second;
  };
  const std::uint64_t cached = get("Cached"), shmem = get("Shmem");
  // The comparison keeps the unsigned subtraction from wrapping; a missing Shmem counts as 0 and
  // leaves all of Cached.
  return cached > shmem ? cached - shmem : 0;
}

}  // namespace ostrel::platform::procfs
