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
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// "key<spaces>: value" -> (key, value).
bool SplitColon(std::string_view line, std::string_view& key, std::string_view& value) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = Trim(line.substr(0, colon));
  value = Trim(line.substr(colon + 1));
  return true;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p != s.data();
}

}  // namespace

std::vector<Win32_Processor> ParseCpuInfo(std::string_view cpuinfo) {
  struct Package {
    std::string id;
    std::string name;
  };
  std::vector<Package> packages;
  std::string model, physical;
  bool in_block = false;
  auto finish = [&] {
    if (!in_block) return;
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
      return;
    }
    std::string_view key, value;
    if (!SplitColon(line, key, value)) return;
    if (key == "processor") in_block = true;
    if (key == "model name") model = std::string(value);
    if (key == "physical id") physical = std::string(value);
  });
  finish();
  std::vector<Win32_Processor> rows;
  for (auto& p : packages) rows.push_back(Win32_Processor{p.name});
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
        if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
      }
    } else {
      out = std::string(v);
    }
    result = out;
  });
  return result;
}

Result<std::int64_t> ParseBootTime(std::string_view proc_stat) {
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
    if (total || !SplitColon(line, key, value) || key != "MemTotal") return;
    auto space = value.find(' ');
    std::string_view number = value.substr(0, space);
    std::uint64_t v = 0;
    if (!ParseNumber(number, v)) return;
    std::string_view unit = space == std::string_view::npos ? "" : Trim(value.substr(space));
    std::uint64_t scale = unit == "kB" ? 1024 : 1;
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
  out << in.rdbuf();
  return out.str();
}

}  // namespace ostrel::platform::linuxwmi
