// The listing is the output of the system's netstat command.
#include "platform/netstat_listing.h"
#include "platform/process_runner.h"

namespace ostrel::platform {

Result<std::string> NetstatListing() {
  ProcessRequest request;
  request.program = "netstat";
  request.args = {"-an", "-p", "TCP"};
  request.search_path = true;
  request.time_limit = std::chrono::seconds(60);
  ProcessOutcome outcome = RunProcess(request);
  if (outcome.error) return outcome.error;
  return std::move(outcome.output);
}

}  // namespace ostrel::platform
