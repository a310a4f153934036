// The configuration's moving parts: the current snapshot and parsed file, the reload step
// and its background loop, and the write-back of keys into the file. The process has one
// (behind GetConfig); tests make their own with injected clock, file system and exit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/file_system.h"
#include "util/properties/properties.h"

namespace ostrel::config {

struct ConfigStoreOptions {
  // Where the file is; looked up on every reload. Default: GetConfFile.
  std::function<std::string()> path;
  // Default: the host's file system, whose change notifications wake the reload loop.
  platform::FileSystem* fs = nullptr;
  // Milliseconds for spacing reloads at least 3 seconds apart. Default: a monotonic clock.
  std::function<std::int64_t()> now_ms;
  // Pause of the reload loop before each look at the file. Default: 3 seconds. On the
  // host's file system the loop then sleeps until the file changes (a minute at most).
  std::chrono::milliseconds interval{3000};
  // A fatal message (default: standard error behind the local date and time), then the
  // process ends with the status (default: ExitProcess).
  std::function<void(const std::string&)> write_fatal;
  std::function<void(int)> exit_process;
};

// The exit status of an agent that its configuration disables (enabled=false): not 1,
// so that a service manager that restarts a failed agent can be told not to restart this
// one (systemd: RestartPreventExitStatus=78, the sysexits code for a configuration matter).
inline constexpr int kDisabledExitStatus = 78;

class ConfigStore {
 public:
  explicit ConfigStore(ConfigStoreOptions options = {});
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // The current snapshot; never null.
  std::shared_ptr<const Config> Get() const { return conf_.load(); }
  // The accepted file; null until the first reload.
  std::shared_ptr<const properties::Properties> Props() const { return prop_.load(); }

  // One reload: at most once per 3 seconds of the clock, reads the file when its
  // modification second changed (or after SetValues wrote it) and publishes the new record.
  void ReloadStep();
  // Starts the background loop that runs ReloadStep after every pause (once): on the
  // host's file system, a pause after each change of the file.
  void Start();

  // Changes each time a reload publishes properties (what SearchKey reads).
  std::uint64_t PropsGeneration() const;
  // Waits until the properties are published again after `seen` was read, or stop is
  // requested; false once stop is requested.
  bool WaitForPropsChange(std::stop_token stop, std::uint64_t seen);

  std::map<std::string, std::string> SearchKey(const std::string& prefix) const;
  std::map<std::string, bool> SearchKeyBoolean(const std::string& prefix) const;
  std::optional<std::vector<std::pair<std::string, std::string>>> AllProperties() const;
  void SetDowncheckTarget(DownCheckTargets targets);
  Error SetValues(const std::map<std::string, std::string>& values);

 private:
  void fatal(const std::string& message, int status = 1);
  void apply(const properties::Properties& p);
  // Stores p as the accepted properties, builds the settings from it, then wakes whoever
  // waits for a change.
  void publishProps(std::shared_ptr<const properties::Properties> p);
  Error writeFile(const std::string& path, const std::string& text);

  ConfigStoreOptions options_;
  platform::FileSystem& fs_;

  std::atomic<std::shared_ptr<const Config>> conf_;
  std::atomic<std::shared_ptr<const properties::Properties>> prop_;
  std::mutex publish_mutex_;  // serialises the writers of conf_
  std::mutex reload_mutex_;   // one reload step at a time
  std::int64_t last_check_;   // under reload_mutex_
  // Under reload_mutex_: the modification second and size of the loaded file, and whether
  // the file was found missing (kept apart so that no stamp can be mistaken for them). The
  // size catches a rewrite within the second of the last read (an editor or script that
  // truncates, then writes).
  struct FileStamp {
    std::int64_t mod_time_seconds = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  std::optional<FileStamp> last_file_time_;
  bool found_missing_ = false;
  std::atomic<bool> written_{false};  // SetValues replaced the file since the last load
  // One write-back at a time: each reads the file, adds its keys and replaces the file
  // through the one ".bak" name, so two at once would lose one's keys.
  std::mutex write_mutex_;

  mutable std::mutex change_mutex_;
  std::condition_variable_any change_cv_;
  std::uint64_t props_generation_ = 0;  // under change_mutex_

  std::once_flag started_;
  std::jthread loop_;  // last: stopped and joined before the rest goes
};

// Composes the file text: "license", "ostrel.server.host" and "createdtime" first (empty
// when absent), then every other key in byte order, each as key "=" value separator.
std::string ComposeConfigText(const std::map<std::string, std::string>& keys, const std::string& separator);

// A key and a value in the file's syntax: backslashes, blanks, ':' and '=' (and a leading
// '#' or '!') of a key, and backslashes, tabs, form feeds and a leading blank of a value are
// escaped, so the line reads back exactly as given.
std::string EscapeKey(std::string_view key);
std::string EscapeValue(std::string_view value);
// Why a key and value cannot be written so that they read back exactly (an empty key, a line
// end, a "${" or bytes that are not UTF-8); no error when they can.
Error CheckWritable(const std::string& key, const std::string& value);

// The plain reading SetValues starts from: "key = value" lines, trimmed; other lines dropped.
std::map<std::string, std::string> ReadConfigSimple(const std::string& text);

}  // namespace ostrel::config
