// The manual page ostrel-agent(8) in roff, made at build time from the tables behind
// `--help` (agent/cli/help_topics.h) and the configuration key table behind
// docs/configuration.md (config/config_keys.h).
#pragma once

#include <string>

namespace ostrel::cli {

std::string ManualPage();

}  // namespace ostrel::cli
