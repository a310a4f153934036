// File systems for the configuration tests: the real one with a chosen operation failing,
// and an in-memory file whose every look gives a new version.
#pragma once

#include <atomic>
#include <string>

#include "platform/file_system.h"

namespace ostrel::config::testing {

class FailingFileSystem : public platform::FileSystem {
 public:
  enum class Fail { kNone, kWrite, kShortWrite, kCopyPermissions, kReplace };
  Fail fail = Fail::kNone;

  Result<platform::FileInfo> Stat(const std::string& path) override {
    auto info = real().Stat(path);
    if (fail == Fail::kShortWrite && info && path.ends_with(".bak")) info->size -= 1;
    return info;
  }
  Result<std::string> ReadFile(const std::string& path) override { return real().ReadFile(path); }
  Error WriteFileSynced(const std::string& path, std::string_view content) override {
    if (fail == Fail::kWrite) {
      // Half of the text reaches the disk before the failure.
      real().WriteFileSynced(path, content.substr(0, content.size() / 2));
      return Error("write " + path + ": no space left on device");
    }
    return real().WriteFileSynced(path, content);
  }
  Error CopyPermissions(const std::string& from, const std::string& to) override {
    if (fail == Fail::kCopyPermissions) return Error("chown " + to + ": operation not permitted");
    return real().CopyPermissions(from, to);
  }
  Error ReplaceFile(const std::string& from, const std::string& to) override {
    if (fail == Fail::kReplace) return Error("rename " + from + ": input/output error");
    return real().ReplaceFile(from, to);
  }
  Error RemoveFile(const std::string& path) override { return real().RemoveFile(path); }
  Result<std::string> ResolveLinks(const std::string& path) override { return real().ResolveLinks(path); }

 private:
  static platform::FileSystem& real() { return platform::LocalFileSystem(); }
};

// Every Stat shows a new modification second; ReadFile gives the text of the version last
// shown, with license, oname and the server list all naming that version.
class VersionedFileSystem : public platform::FileSystem {
 public:
  Result<platform::FileInfo> Stat(const std::string&) override { return platform::FileInfo{++version_, 100}; }
  Result<std::string> ReadFile(const std::string&) override {
    std::string v = std::to_string(version_.load());
    v.insert(v.begin(), 'v');
    std::string text;
    for (const char* key : {"license=", "oname="}) text.append(key).append(v).append("\n");
    text.append("ostrel.server.host=").append(v).append("/").append(v).append("\n");
    text.append("tcp.check.").append(v).append("=").append(v).append("\n");
    text.append("downcheck.target=").append(v).append(":h:1\n");
    return text;
  }
  Error WriteFileSynced(const std::string&, std::string_view) override { return Error("read-only"); }
  Error CopyPermissions(const std::string&, const std::string&) override { return Error("read-only"); }
  Error ReplaceFile(const std::string&, const std::string&) override { return Error("read-only"); }
  Error RemoveFile(const std::string&) override { return Error("read-only"); }
  Result<std::string> ResolveLinks(const std::string& path) override { return path; }

 private:
  std::atomic<std::int64_t> version_{0};
};

}  // namespace ostrel::config::testing
