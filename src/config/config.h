// The agent configuration: one immutable snapshot of every setting, replaced whole by
// each reload of the configuration file, read from any thread without locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace ostrel::config {

struct DownCheckItem {
  std::string Name;
  std::string Host;
  std::int32_t Port = 0;

  bool operator==(const DownCheckItem&) const = default;
};

using DownCheckTargets = std::map<std::string, DownCheckItem>;

struct Config {
  bool Enabled = false;
  std::string License;
  std::vector<std::string> OstrelHost;
  std::int32_t OstrelPort = 0;
  std::int32_t CypherLevel = 0;
  std::int32_t EncryptLevel = 0;  // never set
  std::int64_t TimeSyncInterval = 0;
  bool DownCheckListenEnabled = false;
  bool DownCheckEnabled = false;
  std::int32_t DownCheckInterval = 0;  // milliseconds
  std::int32_t DownCheckTimeout = 0;
  std::int32_t DownCheckConcurrent = 0;
  std::string DownCheckTargetStr;  // the text DownCheckTarget was built from
  DownCheckTargets DownCheckTarget;
  std::int64_t CreatedTime = 0;
  std::int32_t AgentlessInterval = 0;
  std::int32_t AgentlessTimeout = 0;
  std::int32_t AgentlessConcurrent = 0;
  std::vector<std::string> Tags;
  std::string AttrUrl;
  bool ProcessFallback = false;
  std::vector<std::string> CifsMount;
  std::string SampleType;
  bool IPReg = false;
  std::int32_t Oid = 0;
  std::int32_t PeerPort = 0;
  std::int32_t WebcheckInterval = 0;    // milliseconds
  std::int32_t WinServiceInterval = 0;  // milliseconds
  std::chrono::nanoseconds LogCoolTime{0};
  std::int32_t DockercheckInterval = 0;  // never set
  bool ExitOnFail = false;
  std::int32_t Timeout = 0;  // seconds
  bool Debug = false;
  std::int32_t LogActionCoolTime = 0;
  std::vector<std::string> ExecutionScriptAllowed;
  std::int32_t ExecutionScriptCacheTimeout = 0;
  std::int32_t DebugStackInterval = 0;  // seconds
  bool DebugStack = false;
  bool SessionPingCheck = false;
  bool SessionFDCheck = false;
  bool WindowsFilterSystemProcess = false;
  bool ServerProcessMonCheck = false;
  bool ServerProcessFDCheck = false;
  std::string Okind;
  bool WmiEnabled = false;
  bool LoopAllOff = false;
  bool SendPerfMap = false;
  bool NativeAPIEnabled = false;
  bool ProcessAll = false;
  std::int32_t MaxDiskMount = 0;
  std::string Oname;
  bool PerfCounterEnabled = false;
  std::int32_t PerformanceCounterInterval = 0;  // seconds
  bool HouseKeepEnabled = true;
  std::int32_t HouseKeepHour = 0;
  std::int32_t HouseKeepCooltime = 0;    // hours
  int MaxErrorLogAge = 0;                // days
  int MaxErrorLogSize = 0;               // megabytes
  int MaxErrorLogBackup = 0;             // files
  std::int64_t HealthCheckCoolTime = 0;  // minutes
  bool ProcPssEnabled = false;
  std::vector<std::string> ProcPssNames;
  bool SendExperimental = false;
  std::int32_t LogSkipThreshold = 0;

  // A copy of the down-check targets.
  DownCheckTargets GetDowncheckTarget() const { return DownCheckTarget; }

  bool operator==(const Config&) const = default;
};

// The current configuration. The first call loads the file (a missing file gives every
// default) and starts the reload loop, which looks at the file every 3 seconds.
std::shared_ptr<const Config> GetConfig();

// The configuration file: $OSTREL_HOME (or ".") joined with $OSTREL_CONFIG (or "ostrel.conf").
std::string GetConfFile();
// $OSTREL_HOME, or "." when it is empty or unset.
std::string OstrelHome();
inline std::string GetOstrelHome() { return OstrelHome(); }

// Every key that begins with prefix, with its expanded value.
std::map<std::string, std::string> SearchKey(const std::string& prefix);
// Changes whenever a reload publishes the file's keys. A loop with nothing configured
// reads it before SearchKey and then sleeps in WaitForConfigChange (false once stop is
// requested) instead of polling the keys.
std::uint64_t ConfigGeneration();
bool WaitForConfigChange(std::stop_token stop, std::uint64_t seen);
// Every key that begins with prefix and whose expanded value is a boolean, under the rest
// of the key after the prefix.
std::map<std::string, bool> SearchKeyBoolean(const std::string& prefix);
// Every key of the current file in file order with its expanded value; nothing before a
// file (or the missing-file defaults) was accepted.
std::optional<std::vector<std::pair<std::string, std::string>>> AllProperties();

// Makes targets the current down-check targets at once, until the next reload of a changed
// downcheck.target.
void SetDowncheckTarget(DownCheckTargets targets);

// Writes keys into the configuration file (a key family given in values replaces the whole
// family); the agent picks the file up on its next reload.
Error SetValues(const std::map<std::string, std::string>& values);

// The line separator of the file text SetValues writes ("\n" until the entry point sets it).
void SetLineSeparator(std::string separator);
std::string LineSeparator();

// How the process ends when the configuration says so (`enabled` false, or a file that does
// not parse at start). The default flushes the standard streams and ends the process at once.
void SetExitFunction(std::function<void(int status)> exit_process);
void ExitProcess(int status);

}  // namespace ostrel::config
