// The server's file viewer (requests 22 and 23): only the agent's own log file and the files
// named by "webview.allow." keys are listed or read.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/control/control_commands.h"
#include "util/read_log.h"

namespace ostrel::control {
namespace {

std::vector<std::string> ViewableFiles(const ConfigAccess& config) {
  std::vector<std::string> files = {kAgentLogFile};
  for (auto& [key, path] : config.SearchKey("webview.allow.")) files.push_back(path);
  return files;
}

// A requested path is read only when it is, character for character, one of the listed
// paths: no normalising, so "..", doubled separators or trailing dots never reach a file.
bool Viewable(const std::string& path, const ConfigAccess& config) {
  if (path.empty()) return false;
  auto files = ViewableFiles(config);
  return std::find(files.begin(), files.end(), path) != files.end();
}

}  // namespace

void AddViewableFiles(ParamPack& p, const ConfigAccess& config) {
  auto files = std::make_shared<MapValue>();
  for (const std::string& path : ViewableFiles(config)) {
    if (path.empty()) continue;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    files->PutLong(path, static_cast<std::int64_t>(size));
  }
  p.PutMap("files", files);
}

void AddFileWindow(ParamPack& p, const ConfigAccess& config) {
  const std::string path = p.GetString("file");
  const std::int64_t pos = p.GetLong("pos");
  const std::int64_t length = std::min(p.GetLong("length"), kMaxReadLength);

  Result<LogWindow> window = Viewable(path, config)
                                 ? ReadLog(path, pos, length)
                                 : Result<LogWindow>(Error("file is not allowed to view: " + path));
  if (!window) {
    p.PutLong("before", 0);
    p.PutLong("next", -1);
    p.PutString("text", window.Err().Message());
    return;
  }
  p.PutLong("before", window->before);
  p.PutLong("next", window->next);
  p.PutString("text", std::move(window->text));
}

}  // namespace ostrel::control
