// The list of commands on offer: the built-ins, then the scripts below the script directory.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "agent/control/handle/remote_cmd.h"
#include "util/panic_logger.h"

namespace ostrel::control {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);  // through a symbolic link: the size of what is read
  if (ec || size >= static_cast<std::uintmax_t>(kMaxScriptListSize)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(kMaxScriptListSize));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Walks dir in name order; directories are entered where they come (symbolic links to
// directories are not followed), ".git" with everything in it is left out.
void Walk(const fs::path& dir, MapValue& out) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& entry : entries) {
    std::error_code status_ec;
    auto status = fs::symlink_status(entry, status_ec);
    if (status_ec) continue;
    const std::string name = entry.filename().string();
    if (fs::is_directory(status)) {
      if (name != ".git") Walk(entry, out);
      continue;
    }
    if (auto text = ReadSmallFile(entry)) out.PutString(name, std::move(*text));
  }
}

}  // namespace

std::shared_ptr<MapValue> RemoteCmd::GetCommandList() {
  auto list = std::make_shared<MapValue>();
  for (const auto& command : platform::BuiltinCommands()) list->PutString(command.name, command.command_line);
  PanicLogger([&] { Walk(fs::path(scriptDir()), *list); });
  return list;
}

}  // namespace ostrel::control
