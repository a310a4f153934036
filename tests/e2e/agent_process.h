// The agent executable run by an end-to-end test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ostrel::testing {

// The agent process; killed (and reaped) when the test ends.
class AgentProcess {
 public:
  AgentProcess(const std::string& home, const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("OSTREL_HOME", home.c_str(), 1);
      setenv("OSTREL_PIPE", (home + "/heartbeat.sock").c_str(), 1);
      std::freopen((home + "/agent.out").c_str(), "w", stdout);
      std::freopen((home + "/agent.out").c_str(), "a", stderr);
      execl(OSTREL_AGENT_EXE, OSTREL_AGENT_EXE, command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~AgentProcess() { Stop(); }
  // Ends the agent with SIGTERM; gives how it ended.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace ostrel::testing
