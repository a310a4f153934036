// The child's check of the process that listens on the heartbeat pipe.
#include <string>

#include "platform/heartbeat_pipe.h"

namespace ostrel::platform {

Error CheckPipeServer(const std::string& path, int listener, int server) {
  if (server == 0 || listener == server) return Error();
  const std::string who = listener == 0 ? "a process the system does not name" : "process " + std::to_string(listener);
  return Error("dial " + path + ": the pipe is served by " + who + ", not by this agent's supervisor (process " +
               std::to_string(server) +
               "): heartbeats go only to the supervisor that started the agent; stop whatever else "
               "holds the pipe name and restart the service");
}

}  // namespace ostrel::platform
