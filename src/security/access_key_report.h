// Tells the operator why the agent cannot connect when its access key is empty or
// malformed: one error line per change of the key, never the key itself.
#pragma once

#include <string>

namespace ostrel::secure {

// What is wrong with an access key ("access key missing: ...", "access key malformed:
// ..."), or empty when it is usable. holding_one: a usable key was read before and stays.
std::string AccessKeyProblem(const std::string& key, bool holding_one);

class AccessKeyReport {
 public:
  // Logs the key's problem as an error when it differs from the last one logged.
  void Step(const std::string& key);

 private:
  bool held_ = false;     // a usable key was seen
  std::string reported_;  // the problem last logged; empty when none
};

}  // namespace ostrel::secure
