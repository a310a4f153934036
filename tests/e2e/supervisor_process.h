// A supervisor run the way an operator runs one: a copy of the agent in the test's home
// started as "ostrel-agent debug", with its own pipe, its log and the child's output file
// in the home. Stopped, with whatever it started, when the test ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

// The parent of pid, or 0 once it is gone (or a zombie).
inline int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return 0;
  return std::atoi(line.c_str() + close + 4);
}

inline std::set<int> ChildrenOf(int parent) {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid > 0 && ParentOf(pid) == parent) out.insert(pid);
  }
  return out;
}

inline bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class SupervisorProcess {
 public:
  // exe: the agent copy to run (made by the caller); extra: NAME=VALUE settings.
  SupervisorProcess(const std::string& home, const std::string& exe, std::vector<std::string> extra = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("OSTREL_HOME", home.c_str(), 1);
      setenv("OSTREL_PIPE", (home + "/run/ostrelinfrapipe").c_str(), 1);
      unsetenv("INVOCATION_ID");  // a console run, not one of the service manager
      unsetenv("NOTIFY_SOCKET");
      for (auto& e : extra) putenv(e.data());
      std::string out = home + "/supervisor" + std::to_string(getpid()) + ".out";
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(out.c_str(), "a", stderr);
      execl(exe.c_str(), exe.c_str(), "debug", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SupervisorProcess() {
    if (pid_ <= 0) return;
    for (int child : ChildrenOf(pid_)) kill(-child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }
  // The exit status (128 + signal for a signal) once it has ended within the limit,
  // otherwise -1.
  int WaitEnd(std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = Within(limit, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The one child, once there is exactly one other than `not_this`; 0 after the limit.
  int Child(std::chrono::milliseconds limit, int not_this = 0) {
    int found = 0;
    Within(limit, [&] {
      auto children = ChildrenOf(pid_);
      found = children.size() == 1 && *children.begin() != not_this ? *children.begin() : 0;
      return found != 0;
    });
    return found;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace ostrel::testing
