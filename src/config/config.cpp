#include "config/config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "config/config_store.h"
#include "platform/file_system.h"
#include "util/no_destructor.h"

namespace ostrel::config {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Never destroyed: background threads read these until the process ends.
struct Settings {
  std::mutex mutex;
  std::string line_separator = "\n";
  std::function<void(int)> exit_process;
};

Settings& TheSettings() {
  static NoDestructor<Settings> settings;
  return *settings;
}

// The process-wide store: created, loaded and started on first use, never destroyed, so
// that background threads may read it until the very end of the process.
union StoreHolder {
  StoreHolder() : store() {
    store.ReloadStep();
    store.Start();
  }
  ~StoreHolder() {}
  ConfigStore store;
};

ConfigStore& Store() {
  static StoreHolder holder;
  return holder.store;
}

}  // namespace

std::string OstrelHome() { return EnvOr("OSTREL_HOME", "."); }

std::string GetConfFile() {
  std::string joined = OstrelHome() + platform::PathSeparator() + EnvOr("OSTREL_CONFIG", "ostrel.conf");
  return std::filesystem::path(joined).lexically_normal().string();
}

std::shared_ptr<const Config> GetConfig() { return Store().Get(); }

std::map<std::string, std::string> SearchKey(const std::string& prefix) { return Store().SearchKey(prefix); }

std::uint64_t ConfigGeneration() { return Store().PropsGeneration(); }

bool WaitForConfigChange(std::stop_token stop, std::uint64_t seen) {
  return Store().WaitForPropsChange(std::move(stop), seen);
}

std::map<std::string, bool> SearchKeyBoolean(const std::string& prefix) {
  return Store().SearchKeyBoolean(prefix);
}

std::optional<std::vector<std::pair<std::string, std::string>>> AllProperties() {
  return Store().AllProperties();
}

void SetDowncheckTarget(DownCheckTargets targets) { Store().SetDowncheckTarget(std::move(targets)); }

Error SetValues(const std::map<std::string, std::string>& values) { return Store().SetValues(values); }

void SetLineSeparator(std::string separator) {
  std::lock_guard lock(TheSettings().mutex);
  TheSettings().line_separator = std::move(separator);
}

std::string LineSeparator() {
  std::lock_guard lock(TheSettings().mutex);
  return TheSettings().line_separator;
}

void SetExitFunction(std::function<void(int)> exit_process) {
  std::lock_guard lock(TheSettings().mutex);
  TheSettings().exit_process = std::move(exit_process);
}

void ExitProcess(int status) {
  std::function<void(int)> exit_process;
  {
    std::lock_guard lock(TheSettings().mutex);
    exit_process = TheSettings().exit_process;
  }
  if (exit_process) {
    exit_process(status);
    return;
  }
  // The reload loop may be the caller: end at once rather than run destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ostrel::config
