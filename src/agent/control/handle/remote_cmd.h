// Commands the server may have the agent run (request 33): four built-in system commands,
// whose output is kept for a while, and scripts from the agent's script directory or named
// in "log.allow.script". Nothing runs through a command shell, and nothing runs longer than
// the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/control/config_access.h"
#include "lang/value/list_value.h"
#include "lang/value/map_value.h"
#include "platform/process_runner.h"
#include "platform/system_commands.h"

namespace ostrel::control {

// Files in the script directory of this size or more are not listed.
inline constexpr std::int64_t kMaxScriptListSize = 10240;

struct RemoteCmdOptions {
  // The script directory; empty: $OSTREL_SCRIPT_DIR, or else "script" in the directory
  // of the executable.
  std::string script_dir;
  // A command still running after this is killed with every process it started.
  std::chrono::milliseconds time_limit{60000};
  // Runs one program; default platform::RunProcess.
  std::function<platform::ProcessOutcome(const platform::ProcessRequest&)> run;
};

class RemoteCmd {
 public:
  explicit RemoteCmd(ConfigAccess config = {}, RemoteCmdOptions options = {});

  // Each built-in name with its command line, then each small file below the script
  // directory (".git" left out) by file name with its content.
  std::shared_ptr<MapValue> GetCommandList();

  // Runs one command and gives the reply map ("stdout", "err", "script"); empty for a path
  // that is not allowed; null when a fault ended the run (it is logged).
  std::shared_ptr<MapValue> Execute(const std::string& name, const std::shared_ptr<ListValue>& args);

 private:
  struct CacheEntry {
    std::string content;
    std::int64_t timestamp = 0;
  };

  std::shared_ptr<MapValue> executeBuiltin(const platform::BuiltinCommand& command);
  std::shared_ptr<MapValue> executeScript(const std::string& name, const std::shared_ptr<ListValue>& args);
  platform::ProcessOutcome run(std::string program, std::vector<std::string> args, bool search_path);
  std::string scriptDir() const;
  std::string convert(std::string output);

  ConfigAccess config_;
  RemoteCmdOptions options_;
  // Only the control handler's task uses these.
  std::map<std::string, CacheEntry> cache_;  // by command line, never pruned
  std::optional<std::string> code_page_;     // worked out at the first conversion
};

// The process-wide commands (their cache lives as long as the process).
RemoteCmd& ProcessRemoteCmd();
std::shared_ptr<MapValue> GetCommandList();
std::shared_ptr<MapValue> Execute(const std::string& name, const std::shared_ptr<ListValue>& args);

}  // namespace ostrel::control
