/*
 * Turns each configured share entry into a "net use" command, runs it and logs the outcome. An
 * entry that fails does not stop the ones after it.
 */
#include "agent/boot/remote_share.h"

#include <sstream>

#include "config/config.h"
#include "platform/process_runner.h"
#include "util/log.h"

namespace ostrel::boot {

// Splits at whitespace and gives quotes no meaning, so a field cannot contain a blank. "share
// /user:u pw" becomes "/y", "use", "share", "/user:u", "pw".
std::vector<std::string> NetUseArgs(const std::string& entry) {
  std::istringstream in(entry);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  if (fields.size() < 2) return {};
  std::vector<std::string> args = {"/y", "use"};
  args.insert(args.end(), fields.begin(), fields.end());
  return args;
}

std::vector<std::string> MaskedNetUseArgs(const std::vector<std::string>& args) {
  std::vector<std::string> masked = args;
  // "/y", "use", the share path, then the user option and password.
  for (std::size_t i = 3; i < masked.size(); ++i) masked[i] = "***";
  return masked;
}

void mountRemoteShare() {
  log::Debug("mountRemoteShare step -1 ");
  for (const auto& entry : config::GetConfig()->CifsMount) {
    auto args = NetUseArgs(entry);
    if (args.empty()) continue;
    // Only this logged copy is masked; the process below gets the real arguments.
    log::Debug("mountRemoteShare net ", MaskedNetUseArgs(args));
    platform::ProcessRequest request;
    request.program = "net";
    request.args = args;
    request.search_path = true;
    auto outcome = platform::RunProcess(request);
    if (outcome.error) log::Debug(outcome.error);
    log::Debug(outcome.output);
    log::Debug("mountRemoteShare complete ");
  }
}

}  // namespace ostrel::boot
