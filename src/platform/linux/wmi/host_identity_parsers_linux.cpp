/*
 * Turns procfs and os-release texts into the values behind the system records. The parsers work on
 * text already in memory, keep no state between calls and share the line and colon splitting
 * helpers; ReadSystemFile alone touches the disk. ParseCpuInfo gathers lines into blocks and
 * blocks into packages, asking ArmProcessorName where a block has no model name. A missing boot
 * time or memory total is an error, while a missing system name falls back to a default.
 */
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/wmi/host_identity_parsers.h"

namespace ostrel::platform::linuxwmi {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls f(line) for each line of text.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  // Empty lines inside the text are passed on, which ParseCpuInfo needs to see where a block ends;
  // a final newline adds no extra empty line.
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// "key<spaces>: value" -> (key, value).
bool SplitColon(std::string_view line, std::string_view& key, std::string_view& value) {
  // The first colon splits the line, so a value may hold further colons.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = Trim(line.substr(0, colon));
  value = Trim(line.substr(colon + 1));
  return true;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  // Text after the digits is allowed: "123 kB" gives 123. At least one digit is required, and a
  // number too large for T fails.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p != s.data();
}

}  // namespace

std::string ArmProcessorName(std::string_view implementer, std::string_view part) {
  struct Name {
    unsigned id;
    const char* name;
  };
  static constexpr Name kImplementers[] = {
      {0x41, "ARM"},    {0x42, "Broadcom"}, {0x43, "Cavium"},    {0x46, "Fujitsu"}, {0x48, "HiSilicon"},
      {0x4e, "NVIDIA"}, {0x50, "APM"},      {0x51, "Qualcomm"},  {0x53, "Samsung"}, {0x56, "Marvell"},
      {0x61, "Apple"},  {0x69, "Intel"},    {0x6d, "Microsoft"}, {0xc0, "Ampere"},
  };
  // The cores of Arm's own designs found in servers and boards.
  static constexpr Name kArmParts[] = {
      {0xd03, "Cortex-A53"},  {0xd04, "Cortex-A35"},  {0xd05, "Cortex-A55"},  {0xd07, "Cortex-A57"},
      {0xd08, "Cortex-A72"},  {0xd09, "Cortex-A73"},  {0xd0a, "Cortex-A75"},  {0xd0b, "Cortex-A76"},
      {0xd0c, "Neoverse-N1"}, {0xd0d, "Cortex-A77"},  {0xd40, "Neoverse-V1"}, {0xd41, "Cortex-A78"},
      {0xd49, "Neoverse-N2"}, {0xd4f, "Neoverse-V2"}, {0xd8e, "Neoverse-N3"}, {0xd84, "Neoverse-V3"},
  };
  // from_chars does not take a "0x" prefix in base 16, so it is removed first. Unlike ParseNumber,
  // the whole text must be used up.
  auto hex = [](std::string_view text, unsigned& out) {
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && p == text.data() + text.size();
  };
  unsigned impl = 0, part_id = 0;
  if (!hex(implementer, impl)) return "";
  std::string name;
  for (const auto& i : kImplementers)
    if (i.id == impl) name = i.name;
  if (name.empty()) name = "Implementer " + std::string(implementer);
  if (!hex(part, part_id)) return name;
  // Part numbers are assigned by each implementer, so the table applies to 0x41 alone: "0x41" with
  // "0xd0c" gives "ARM Neoverse-N1". Other parts keep their number in the name.
  if (impl == 0x41)
    for (const auto& p : kArmParts)
      if (p.id == part_id) return name + " " + p.name;
  return name + " part " + std::string(part);
}

std::vector<Win32_Processor> ParseCpuInfo(std::string_view cpuinfo, std::string_view board_model) {
  struct Package {
    std::string id;
    std::string name;
  };
  std::vector<Package> packages;
  std::string model, physical, implementer, part, board(Trim(board_model));
  bool in_block = false;
  auto finish = [&] {
    // Set by a "processor" line and cleared once the block is filed, so repeated blank lines or a
    // block without that line add no package.
    if (!in_block) return;
    // arm64 has no "model name": the core's implementer and part name it.
    if (model.empty()) model = ArmProcessorName(implementer, part);
    // Cores with the same physical id fold into one package, which keeps the first non-empty name.
    // Without ids every block has an empty one, so all fold together.
    for (auto& p : packages) {
      if (p.id == physical) {
        if (p.name.empty()) p.name = model;
        in_block = false;
        return;
      }
    }
    packages.push_back({physical, model});
    in_block = false;
  };
  ForEachLine(cpuinfo, [&](std::string_view line) {
    if (Trim(line).empty()) {
      finish();
      model.clear();
      physical.clear();
      implementer.clear();
      part.clear();
      return;
    }
    std::string_view key, value;
    if (!SplitColon(line, key, value)) return;
    if (key == "processor") in_block = true;
    if (key == "model name") model = std::string(value);
    if (key == "physical id") physical = std::string(value);
    if (key == "CPU implementer") implementer = std::string(value);
    if (key == "CPU part") part = std::string(value);
    // A board model given by the caller wins over this line, which counts even outside a processor
    // block.
    if (key == "Model" && board.empty()) board = std::string(value);  // some boards' kernels add it
  });
  // The last block may end with the text instead of a blank line.
  finish();
  std::vector<Win32_Processor> rows;
  // The board name is filled in only now because the "Model" line can come after the processor
  // blocks.
  for (auto& p : packages) rows.push_back(Win32_Processor{p.name.empty() ? board : p.name});
  return rows;
}

std::string OsReleasePrettyName(std::string_view os_release) {
  std::string result = "Linux";
  ForEachLine(os_release, [&](std::string_view line) {
    line = Trim(line);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) != kKey) return;
    std::string_view v = line.substr(kKey.size());
    std::string out;
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      char q = v.front();
      for (std::size_t i = 1; i < v.size() && v[i] != q; ++i) {
        // Within double quotes a backslash makes the next character literal, so \" does not end
        // the value; within single quotes it is an ordinary character.
        if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
      }
    } else {
      out = std::string(v);
    }
    // A later PRETTY_NAME line replaces an earlier one.
    result = out;
  });
  return result;
}

Result<std::int64_t> ParseBootTime(std::string_view proc_stat) {
  // -1 marks "not found"; a line whose number does not parse leaves it unchanged.
  std::int64_t boot = -1;
  ForEachLine(proc_stat, [&](std::string_view line) {
    constexpr std::string_view kKey = "btime ";
    if (line.substr(0, kKey.size()) == kKey) {
      std::int64_t v = 0;
      if (ParseNumber(Trim(line.substr(kKey.size())), v)) boot = v;
    }
  });
  if (boot < 0) return Error("no btime in /proc/stat");
  return boot;
}

Result<std::uint64_t> ParseMemTotal(std::string_view meminfo) {
  std::optional<std::uint64_t> total;
  ForEachLine(meminfo, [&](std::string_view line) {
    std::string_view key, value;
    // The first MemTotal that parses is kept, and later lines are passed over.
    if (total || !SplitColon(line, key, value) || key != "MemTotal") return;
    auto space = value.find(' ');
    std::string_view number = value.substr(0, space);
    std::uint64_t v = 0;
    if (!ParseNumber(number, v)) return;
    std::string_view unit = space == std::string_view::npos ? "" : Trim(value.substr(space));
    // "16384 kB" gives 16384 * 1024 = 16777216 bytes; a number without that unit is taken as
    // bytes.
    std::uint64_t scale = unit == "kB" ? 1024 : 1;
    // Checked before multiplying, since an unsigned product would wrap silently.
    if (v > UINT64_MAX / scale) return;
    total = v * scale;
  });
  if (!total) return Error("no MemTotal in /proc/meminfo");
  return *total;
}

Result<std::string> ReadSystemFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream out;
  // Copied until the end of the stream, because procfs files report a size of 0 and cannot be
  // sized beforehand.
  out << in.rdbuf();
  return out.str();
}

}  // namespace ostrel::platform::linuxwmi
