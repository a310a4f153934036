// The supervised child on Linux: posix_spawn into a process group of its own, so that a
// kill reaches every process it started and a Ctrl+C at the supervisor's terminal does not
// reach the child directly. Programs that the child put into groups of their own (its
// scripts) are found through the process tree and killed with it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <mutex>

#include "platform/child_process.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace ostrel::platform {
namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Every process below root in the process tree (children, their children, ...), read from
// /proc. Programs the child started in process groups of their own (the scripts, which get
// a group each so that their time limit ends their whole tree) are found here.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, parent)
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos || close + 4 >= line.size()) continue;
      parent_of.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(std::atol(line.c_str() + close + 4)));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parent_of)
      if (parent == found[i]) found.push_back(pid);
  }
  found.erase(found.begin());
  return found;
}

std::string EndTextOf(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGKILL ? "signal: killed" : "signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

class LinuxChild final : public ChildProcess {
 public:
  explicit LinuxChild(pid_t pid) : pid_(pid) {}
  ~LinuxChild() override {
    // A child is never left behind unreaped: end it and its group.
    if (!reaped_) {
      Kill();
      Wait();
    }
  }

  int ProcessId() const override { return static_cast<int>(pid_); }

  void Kill() override {
    std::lock_guard lock(mutex_);
    // Until the child is reaped its id stays reserved, so the group id cannot name
    // another group.
    if (reaped_) return;
    // The child is stopped first, so that it starts nothing new while its tree is read.
    ::kill(pid_, SIGSTOP);
    const std::vector<pid_t> below = Descendants(pid_);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it left its group
    for (pid_t pid : below) {
      const pid_t group = ::getpgid(pid);
      if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }

  bool HasEnded() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by Wait, keeping its id (and group id) reserved.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno == ECHILD;
    return info.si_pid == pid_;
  }

  void AwaitEnd() override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return;
    }
    // Without the lock, so that Kill and Wait go on meanwhile; WNOWAIT leaves the child to
    // Wait. Once Wait has reaped it, the call fails with ECHILD: no later child reuses the
    // id before its caller has returned.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  void Wait() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) == pid_) {
        end_text_ = EndTextOf(status);
        break;
      }
      if (errno != EINTR) {
        end_text_ = std::string("wait: ") + std::strerror(errno);
        break;
      }
    }
    reaped_ = true;
  }

  std::string EndText() const override {
    std::lock_guard lock(mutex_);
    return end_text_;
  }

 private:
  const pid_t pid_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
  std::string end_text_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChildProcess(const ChildStart& start) {
  // The output file may hold whatever scripts print: owner-only, also when an older file
  // was made with wider permissions.
  UniqueFd out(
      start.output_path.empty()
          ? -1
          : ::open(start.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() >= 0) (void)::fchmod(out.get(), 0600);

  FileActions files;
  if (out.get() >= 0) {
    posix_spawn_file_actions_adddup2(files.get(), out.get(), 1);
    posix_spawn_file_actions_adddup2(files.get(), out.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(files.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(files.get(), 1, 2);
  }

  SpawnAttr attr;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(attr.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);

  std::vector<std::string> argv_text;
  argv_text.push_back(start.program);
  argv_text.insert(argv_text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, start.program.c_str(), files.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return Error("start " + start.program + ": " + std::strerror(rc));
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(pid));
}

std::string ChildOutputPath(const std::string& log_dir) {
  return (log_dir.empty() ? std::string(".") : log_dir) + "/ostrel_infrad.fork.stdout.log";
}

}  // namespace ostrel::platform
