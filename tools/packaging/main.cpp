// Prints the files the packages ship that are generated from the code: the configuration
// reference, the sample configuration, the manual page, and the systemd unit of the Debian
// package.
#include <cstdio>
#include <iostream>
#include <string>

#include "agent/cli/manual_page.h"
#include "config/config_keys.h"
#include "platform/linux/systemd_unit.h"

namespace {

constexpr const char* kUsage =
    "usage: ostrel-packaging-files reference | sample-conf | manpage | unit HOME LOGDIR EXECUTABLE\n"
    "  reference    the configuration reference (docs/configuration.md)\n"
    "  sample-conf  the configuration with every key commented at its default (packaging/ostrel.conf)\n"
    "  manpage      the manual page ostrel-agent(8) in roff\n"
    "  unit         the systemd unit of an agent with the given home, log directory and executable\n";

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "reference" && argc == 2) {
    std::cout << ostrel::config::ConfigurationReference();
    return 0;
  }
  if (what == "sample-conf" && argc == 2) {
    std::cout << ostrel::config::SampleConfiguration();
    return 0;
  }
  if (what == "manpage" && argc == 2) {
    std::cout << ostrel::cli::ManualPage();
    return 0;
  }
  if (what == "unit" && argc == 5) {
    ostrel::platform::ServiceConfig config;
    config.DisplayName = "Ostrel Dazez";
    config.Description = "Monitor Server Health";
    config.Documentation = "man:ostrel-agent(8)";  // the package installs the manual page
    config.HomeDirectory = argv[2];
    config.Environment.emplace_back("OSTREL_LOG_DIR", argv[3]);
    // Not <exe dir>/script: that is /usr/bin/script, util-linux's program.
    config.Environment.emplace_back("OSTREL_SCRIPT_DIR", std::string(argv[2]) + "/script");
    config.WritableDirectories.push_back(argv[3]);
    config.ExecutablePath = argv[4];
    auto text = ostrel::platform::SystemdUnitText("Ostrel Dazez", config);
    if (!text) {
      std::cerr << "ostrel-packaging-files: " << text.Err().Message() << "\n";
      return 1;
    }
    std::cout << *text;
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
