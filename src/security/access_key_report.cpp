/*
 * Checks the configured access key and logs a problem when it changes, not at every step.
 */
#include "security/access_key_report.h"

#include "lang/license/license.h"
#include "util/log.h"

namespace ostrel::secure {

std::string AccessKeyProblem(const std::string& key, bool holding_one) {
  if (key.empty()) {
    return holding_one
               ? "access key missing: \"license\" is empty in the configuration; the key read before stays"
               : "access key missing: set \"license\" in the configuration to the project's access key";
  }
  license::AccessKey parsed = license::Parse(key);
  if (parsed.Pcode == 0)
    return "access key malformed: it holds no project code; copy the project's access key again";
  if (parsed.SecureKey.empty()) {
    return "access key malformed: it holds no security key; copy the project's access key again";
  }
  return "";
}

void AccessKeyReport::Step(const std::string& key) {
  // held_ still tells of earlier steps here, which chooses the wording for an empty key.
  std::string problem = AccessKeyProblem(key, held_);
  if (problem.empty()) held_ = true;
  if (problem == reported_) return;
  if (!problem.empty()) log::Error(problem);
  // A solved problem is stored as empty text, so the same one is logged again if it returns.
  reported_ = std::move(problem);
}

}  // namespace ostrel::secure
