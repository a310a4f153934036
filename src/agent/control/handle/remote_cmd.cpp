/*
 * Answers the server's request to run a command by name. Execute looks for the name among the
 * built-ins first and otherwise treats it as a script; both paths build a process request in run
 * and turn its outcome into a reply map. Built-in output is converted to UTF-8 where needed and
 * cached by command line, while a script runs afresh each time and its output is also sent as a
 * log event. The cache and the code page have no lock, so calls must come from one task.
 */
#include "agent/control/handle/remote_cmd.h"

#include <cstdlib>

#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/data/data_channels.h"
#include "lang/pack/sm_log_event_pack.h"
#include "platform/executable_path.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/string_util.h"

namespace ostrel::control {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWhiteSpace = " \t\r\n";

// A script of the script directory is named by its file name alone: no directory part, no
// step to a parent, nothing a path could be made of.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 4 is given because the set itself holds a NUL character; without it the string
  // would end before the NUL, and names containing one would pass.
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Whether name is the path of an existing file (not a directory), absolute or relative to
// the working directory.
bool ExistingFile(const std::string& name) {
  // A NUL is refused up front because the system reads a path only up to it and would test a
  // different, shorter name.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::error_code ec;
  // status follows symbolic links, so a link to a directory counts as a directory here.
  auto status = fs::status(fs::path(name), ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

void SendScriptEvent(const std::string& command_line, const std::string& content) {
  auto& master = secure::GetSecurityMaster();
  auto pack = std::make_unique<SMLogEventPack>();
  pack->Pcode = master.PCODE.load();
  pack->Oid = master.OID.load();
  pack->Time = Now();
  SMLogEvent event;
  event.EventSource = EVENTSOURCE_SCRIPT;
  event.FilePath = command_line;
  event.LogContent = content;
  pack->Events.push_back(std::move(event));
  data::SendSecure(std::move(pack));
}

}  // namespace

RemoteCmd::RemoteCmd(ConfigAccess config, RemoteCmdOptions options)
    : config_(std::move(config)), options_(std::move(options)) {
  if (!options_.run) options_.run = platform::RunProcess;
}

std::string RemoteCmd::scriptDir() const {
  // The first source that is set wins: the option, then the environment, then the directory of the
  // executable, or the working directory when that one is unknown.
  if (!options_.script_dir.empty()) return options_.script_dir;
  // A packaged agent lives in /usr/bin, where "script" is another program: its unit
  // names a directory of the agent's own (/etc/ostrel/script).
  if (const char* env = std::getenv("OSTREL_SCRIPT_DIR"); env && *env) return env;
  auto dir = platform::ExecutableDir();
  return (dir ? *dir : std::string(".")) + "/script";
}

platform::ProcessOutcome RemoteCmd::run(std::string program, std::vector<std::string> args,
                                        bool search_path) {
  platform::ProcessRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.search_path = search_path;
  request.time_limit = options_.time_limit;
  return options_.run(request);
}

std::string RemoteCmd::convert(std::string output) {
  // The code page is asked for once and kept, since it is needed for each fresh built-in output.
  if (!code_page_) code_page_ = platform::ConsoleCodePage();
  if (*code_page_ == "cp949") return Cp949toUtf8(output);
  return output;
}

std::shared_ptr<MapValue> RemoteCmd::Execute(const std::string& name,
                                             const std::shared_ptr<ListValue>& args) {
  return PanicLogger([&]() -> std::shared_ptr<MapValue> {
    // Built-ins are compared first, so a script with the same name as one of them cannot be
    // reached by that name.
    for (const auto& command : platform::BuiltinCommands()) {
      if (command.name == name) return executeBuiltin(command);
    }
    return executeScript(name, args);
  });
}

std::shared_ptr<MapValue> RemoteCmd::executeBuiltin(const platform::BuiltinCommand& command) {
  auto reply = std::make_shared<MapValue>();
  const std::string& line = command.command_line;
  const std::int64_t now = Now();
  const std::int64_t life = config_.Get()->ExecutionScriptCacheTimeout;
  // An entry stored at 1000 with a life of 500 is still served at 1499 and is run again at 1500.
  if (auto it = cache_.find(line); it != cache_.end() && now - it->second.timestamp < life) {
    reply->PutString("stdout", it->second.content);
    return reply;
  }

  // The line is cut at white space alone; no shell reads it, so quotes and wildcards have no
  // special meaning.
  std::vector<std::string> fields = Tokenizer(line, kWhiteSpace);
  if (fields.empty() || fields.front().empty()) {
    reply->PutString("err", "exec: no command");
    return reply;
  }
  std::string program = fields.front();
  fields.erase(fields.begin());
  platform::ProcessOutcome outcome = run(std::move(program), std::move(fields), true);
  // A failed run returns before the cache is written, so the next request tries again. Output
  // gathered up to a timeout is still sent along with the error.
  if (outcome.error) {
    reply->PutString("err", outcome.error.Message());
    if (outcome.timed_out) reply->PutString("stdout", convert(std::move(outcome.output)));
    return reply;
  }
  std::string content = convert(std::move(outcome.output));
  // The time is taken anew after the run, so a slow command does not use up part of its entry's
  // life.
  cache_[line] = CacheEntry{content, Now()};
  reply->PutString("stdout", std::move(content));
  return reply;
}

std::shared_ptr<MapValue> RemoteCmd::executeScript(const std::string& name,
                                                   const std::shared_ptr<ListValue>& args) {
  auto reply = std::make_shared<MapValue>();
  std::string path;
  // This test comes before the script directory: a name that matches a file in the working
  // directory needs to be on the allowed list, even if the script directory has a file of that
  // name.
  if (ExistingFile(name)) {
    // A path named by the server runs only when it is, word for word, an allowed script.
    const auto allowed = config_.Get()->ExecutionScriptAllowed;
    if (!StringInSlice(name, allowed)) {
      log::Debug("RemoteCmd not allowd ", name, allowed);
      return reply;
    }
    path = name;
  } else {
    path = scriptDir() + "/" + name;
    // A name that is not plain counts as missing without its path being looked up on disk.
    bool missing = !PlainFileName(name);
    if (!missing) {
      std::error_code exists_ec;
      // When the test itself fails the path is tried anyway.
      missing = !fs::exists(fs::path(path), exists_ec) && !exists_ec;
    }
    if (missing) {
      std::string err = "script " + name + " doesn't exists";
      log::Debug("RemoteCmd ", path, err);
      reply->PutString("err", err);
      return reply;
    }
  }

  std::vector<std::string> arguments;
  if (args) {
    for (int i = 0; i < args->Size(); ++i) arguments.push_back(args->GetString(i));
  }
  // This text is for the reply, the event and the log; the process gets the arguments as separate
  // items, so one with a blank inside stays whole. Script "/s/a.sh" with "1" and "2" gives
  // "/s/a.sh 1 2", and without arguments a trailing blank remains.
  std::string command_line = path + " ";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) command_line += ' ';
    command_line += arguments[i];
  }
  // Set before the run, so a reply about a failure names the command line too.
  reply->PutString("script", command_line);

  platform::ProcessOutcome outcome = run(path, std::move(arguments), false);
  if (outcome.error) {
    reply->PutString("err", outcome.error.Message());
    if (outcome.timed_out) reply->PutString("stdout", outcome.output);
    log::Debug("RemoteCmd Execution failed ", command_line, outcome.error.Message());
    return reply;
  }
  // The event text must be built before the output is moved into the reply on the next line.
  std::string content = command_line + "=>" + outcome.output;
  reply->PutString("stdout", std::move(outcome.output));
  SendScriptEvent(command_line, content);
  log::Debug("RemoteCmd Executed Successfully ", content);
  return reply;
}

RemoteCmd& ProcessRemoteCmd() {
  static NoDestructor<RemoteCmd> commands;
  return *commands;
}

std::shared_ptr<MapValue> GetCommandList() { return ProcessRemoteCmd().GetCommandList(); }

std::shared_ptr<MapValue> Execute(const std::string& name, const std::shared_ptr<ListValue>& args) {
  return ProcessRemoteCmd().Execute(name, args);
}

}  // namespace ostrel::control
