// Programs run through posix_spawn in a process group of their own, so that the group can
// be killed as a whole at the time limit. Standard input is /dev/null; standard output and
// standard error share one pipe; no other descriptor of the agent reaches the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"
#include "platform/process_runner.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still drained after the kill, for a process that left the group and
// kept the pipe open.
constexpr std::chrono::milliseconds kDrainAfterKill{500};

// Owns the ordered list of descriptor steps for the child; not copyable, since a second destructor
// would destroy the same list again.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "Permission denied" -> "permission denied".
std::string Lowered(const char* text) {
  std::string out = text ? text : "";
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// err is the error number posix_spawn returned, not errno. Only a bare name looked up in PATH gets
// the "not found in $PATH" wording.
std::string StartError(const ProcessRequest& request, int err) {
  if (request.search_path && err == ENOENT && request.program.find('/') == std::string::npos) {
    return "exec: " + Quoted(request.program) + ": executable file not found in $PATH";
  }
  return "fork/exec " + request.program + ": " + Lowered(std::strerror(err));
}

std::string SignalText(int sig) {
  const char* text = ::strsignal(sig);
  return "signal: " + (text ? Lowered(text) : "signal " + std::to_string(sig));
}

// Whole seconds are shown as seconds: 2000 ms reads "2 s", 1500 ms stays "1500 ms".
std::string TimeoutText(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "command timed out after " + amount + " and was killed";
}

// Rounds up, so that 0.4 ms left gives a 1 ms sleep and not a spin on zero timeouts. A passed
// deadline gives 0, not a negative value, which poll would take as no time limit; the upper bound
// keeps the result within int.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

class OutputCollector {
 public:
  OutputCollector(ProcessOutcome& outcome, std::size_t max) : outcome_(outcome), max_(max) {}

  // Reads what is there, waiting at most timeout_ms (-1: without end). False once the pipe
  // is at its end or broken.
  bool ReadSome(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout_ms);
    // An interrupted poll counts as still open; the caller's loop checks its deadline and calls
    // again.
    if (n < 0) return errno == EINTR;
    if (n == 0) return true;
    char buf[65536];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    Append(buf, static_cast<std::size_t>(got));
    return true;
  }

 private:
  // Keeps at most max_ bytes but lets ReadSome go on emptying the pipe, so the program does not
  // block on a full one. With a limit of 10 and 8 held, 5 new bytes store 2 and set truncated.
  void Append(const char* data, std::size_t size) {
    std::size_t room = max_ > outcome_.output.size() ? max_ - outcome_.output.size() : 0;
    if (size > room) outcome_.truncated = true;
    outcome_.output.append(data, std::min(size, room));
  }

  ProcessOutcome& outcome_;
  std::size_t max_;
};

// Retries waitpid when a signal interrupts it. 0 comes back only with WNOHANG, while the child
// still runs.
pid_t WaitChild(pid_t pid, int* status, int options) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// Spawns the program, collects its output until the pipe ends, then reaps it; one deadline covers
// both phases. Failures up to and including the spawn return before started is set.
ProcessOutcome RunProcess(const ProcessRequest& request) {
  ProcessOutcome outcome;
  if (request.program.empty()) {
    outcome.error = Error("exec: no command");
    return outcome;
  }
  // argv holds C strings, so a NUL would silently cut an argument short.
  if (HasNul(request.program) || std::any_of(request.args.begin(), request.args.end(), HasNul)) {
    outcome.error = Error("exec: " + Quoted(request.program) + ": argument holds a NUL byte");
    return outcome;
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.error = Error(std::string("pipe: ") + std::strerror(errno));
    return outcome;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  // The steps run in the child in the order added: closing everything from 3 up comes last,
  // because the duplicates need the pipe's write end still open.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 2);
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttributes attr;
  // Blocked and ignored signals would pass through exec, so the child starts with none blocked and
  // default actions. SIGKILL and SIGSTOP are left out, as their action cannot be changed. Process
  // group 0 makes the child's pid its group id, which the group kill below relies on.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ::posix_spawnattr_setflags(attr.get(),
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      request.search_path
          ? ::posix_spawnp(&pid, request.program.c_str(), actions.get(), attr.get(), argv.data(), ::environ)
          : ::posix_spawn(&pid, request.program.c_str(), actions.get(), attr.get(), argv.data(), ::environ);
  // While this copy stayed open, the pipe would never reach its end.
  write_end.Close();
  if (rc != 0) {
    outcome.error = Error(StartError(request, rc));
    return outcome;
  }
  outcome.started = true;

  // The child stays unreaped (a zombie at worst) until the end, so its pid and process
  // group id cannot be reused while the group may still be killed.
  const bool limited = request.time_limit.count() > 0;
  // Without a limit this moment is already past, so it counts only when limited is set.
  const Clock::time_point deadline = Clock::now() + request.time_limit;
  OutputCollector collector(outcome, request.max_output);
  bool open = true;
  while (open) {
    if (limited && Clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
    open = collector.ReadSome(read_end.get(), limited ? RemainingMs(deadline) : -1);
  }

  int status = 0;
  bool reaped = false;
  // The end of output is not the end of the program, which may close its output and run on. With a
  // limit the child is checked about every 10 ms; without one, waitpid blocks and the deadline
  // check is not reached.
  while (!outcome.timed_out) {
    pid_t r = WaitChild(pid, &status, limited ? WNOHANG : 0);
    if (r == pid || r < 0) {
      reaped = r == pid;
      break;
    }
    if (Clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
    ::poll(nullptr, 0, std::min(10, RemainingMs(deadline)));
  }

  if (outcome.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Picks up output still in the pipe, stopping early at its end.
    const Clock::time_point drain_end = Clock::now() + kDrainAfterKill;
    while (open && Clock::now() < drain_end)
      open = collector.ReadSome(read_end.get(), RemainingMs(drain_end));
  }
  read_end.Close();
  // Still unreaped here after a kill, or after a failed wait, whose error this second call sets
  // again for the message below.
  if (!reaped) reaped = WaitChild(pid, &status, 0) == pid;

  // The time limit wins over how the child ended, so a killed program reports the timeout and not
  // its signal.
  if (outcome.timed_out) {
    outcome.error = Error(TimeoutText(request.time_limit));
  } else if (!reaped) {
    outcome.error = Error(std::string("wait: ") + std::strerror(errno));
  } else if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
    if (outcome.exit_code != 0) outcome.error = Error("exit status " + std::to_string(outcome.exit_code));
  } else if (WIFSIGNALED(status)) {
    outcome.error = Error(SignalText(WTERMSIG(status)));
  }
  return outcome;
}

}  // namespace ostrel::platform
