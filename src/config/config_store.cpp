#include "config/config_store.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <stop_token>

#include "config/config_values.h"
#include "platform/file_change_watch.h"
#include "platform/local_time.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "util/log.h"

namespace ostrel::config {
namespace {

constexpr std::int64_t kReloadSpacingMs = 3000;
// A file whose changes are notified is still looked at this often, for the changes a
// notification cannot carry (a file on a network share written by another host).
constexpr std::chrono::minutes kLongestUnwatched{1};
const char kDisabledMessage[] = "Received Agent Status Closed redeived. Shutting down...";

std::int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void WriteFatalLine(const std::string& message) {
  std::tm local = platform::LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::fprintf(stderr, "%s%s\n", stamp, message.c_str());
  std::fflush(stderr);
}

ConfigStoreOptions WithDefaults(ConfigStoreOptions o) {
  if (!o.path) o.path = GetConfFile;
  if (!o.now_ms) o.now_ms = MonotonicMs;
  if (!o.write_fatal) o.write_fatal = WriteFatalLine;
  if (!o.exit_process) o.exit_process = ExitProcess;
  return o;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.starts_with(prefix); }

}  // namespace

ConfigStore::ConfigStore(ConfigStoreOptions options)
    : options_(WithDefaults(std::move(options))),
      fs_(options_.fs ? *options_.fs : platform::LocalFileSystem()),
      conf_(std::make_shared<const Config>()),
      last_check_(std::numeric_limits<std::int64_t>::min()) {}

ConfigStore::~ConfigStore() = default;

void ConfigStore::fatal(const std::string& message, int status) {
  options_.write_fatal(message);
  options_.exit_process(status);
}

void ConfigStore::apply(const properties::Properties& p) {
  std::lock_guard lock(publish_mutex_);
  auto next = BuildConfig(p, *conf_.load());
  if (!next) {
    fatal(kDisabledMessage, kDisabledExitStatus);
    return;
  }
  conf_.store(std::make_shared<const Config>(std::move(*next)));
}

void ConfigStore::ReloadStep() {
  std::lock_guard lock(reload_mutex_);
  const std::int64_t now = options_.now_ms();
  // A clock that went back (a time adjustment) must not hold reloads off.
  if (now >= last_check_ && now < last_check_ + kReloadSpacingMs) return;
  last_check_ = now;
  const bool written = written_.exchange(false);

  const std::string path = options_.path();
  auto status = fs_.Stat(path);
  if (!status) {
    log::Error("Config File stat failed ", path, status.Err().Message());
    if (found_missing_ || prop_.load()) return;
    // First attempt and no file: run with every default.
    found_missing_ = true;
    last_file_time_.reset();
    auto empty = std::make_shared<const properties::Properties>();
    publishProps(empty);
    return;
  }
  const FileStamp stamp{status->mod_time_seconds, status->size};
  if (last_file_time_ == stamp && !written) return;

  auto contents = fs_.ReadFile(path);
  Result<properties::Properties> loaded =
      contents ? properties::Load(*contents + "\n", properties::Encoding::kUtf8)
               : Result<properties::Properties>(contents.Err());
  if (!loaded) {
    if (!prop_.load()) {
      fatal(loaded.Err().Message());
      return;
    }
    // Running already: keep the accepted settings and try again on the next step.
    log::Error("Config file not loaded:", path, loaded.Err().Message());
    if (written) written_.store(true);
    return;
  }
  last_file_time_ = stamp;
  auto accepted = std::make_shared<const properties::Properties>(std::move(*loaded));
  publishProps(accepted);
}

void ConfigStore::publishProps(std::shared_ptr<const properties::Properties> p) {
  prop_.store(p);
  apply(*p);
  // Counted once both the keys and the settings built from them are in place: a waiter
  // woken by the count reads the new settings, not the ones before.
  {
    std::lock_guard lock(change_mutex_);
    ++props_generation_;
  }
  change_cv_.notify_all();
}

std::uint64_t ConfigStore::PropsGeneration() const {
  std::lock_guard lock(change_mutex_);
  return props_generation_;
}

bool ConfigStore::WaitForPropsChange(std::stop_token stop, std::uint64_t seen) {
  std::unique_lock lock(change_mutex_);
  return platform::WaitUntilUnlessStopped(change_cv_, lock, stop, [&] { return props_generation_ != seen; });
}

void ConfigStore::Start() {
  std::call_once(started_, [this] {
    loop_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("config-watch");
      // Only the host's file system sends change notifications; a file system given by a
      // test is looked at after every pause.
      std::optional<platform::FileChangeWatch> watch;
      if (!options_.fs) watch.emplace();
      std::mutex m;
      std::condition_variable_any wake;
      while (!stop.stop_requested()) {
        {
          std::unique_lock lock(m);
          platform::WaitUnlessStopped(wake, lock, stop, options_.interval);
        }
        if (stop.stop_requested()) return;
        bool watching = false;
        try {
          // Armed before the look, so that a change made during it ends the next wait.
          watching = watch && watch->Watch(options_.path());
          ReloadStep();
        } catch (const std::exception& e) {
          log::Error("Config reload fault:", e.what());
        } catch (...) {
          log::Error("Config reload fault");
        }
        // Sleeps while the file stays as it is; after a change, the pause above gives the
        // writer time to finish before the file is read.
        if (watching) watch->WaitForChange(stop, kLongestUnwatched);
      }
    });
  });
}

std::map<std::string, std::string> ConfigStore::SearchKey(const std::string& prefix) const {
  std::map<std::string, std::string> out;
  auto p = Props();
  if (!p) return out;
  for (const auto& key : p->k) {
    if (!StartsWith(key, prefix)) continue;
    if (auto value = p->Get(key)) out[key] = std::move(*value);
  }
  return out;
}

std::map<std::string, bool> ConfigStore::SearchKeyBoolean(const std::string& prefix) const {
  std::map<std::string, bool> out;
  auto p = Props();
  if (!p) return out;
  for (const auto& key : p->k) {
    if (!StartsWith(key, prefix)) continue;
    auto value = p->Get(key);
    if (!value) continue;
    if (auto b = ParseBool(*value)) out[key.substr(prefix.size())] = *b;
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ConfigStore::AllProperties() const {
  auto p = Props();
  if (!p) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(p->k.size());
  for (const auto& key : p->k) out.emplace_back(key, p->Get(key).value_or(""));
  return out;
}

void ConfigStore::SetDowncheckTarget(DownCheckTargets targets) {
  std::lock_guard lock(publish_mutex_);
  auto next = std::make_shared<Config>(*conf_.load());
  next->DownCheckTarget = std::move(targets);
  conf_.store(std::move(next));
}

}  // namespace ostrel::config
