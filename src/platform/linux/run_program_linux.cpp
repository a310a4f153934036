/*
 * Spawns a program by its path with no PATH search, reads its joined output through a pipe until
 * the end, then waits for it. Reading comes before waiting, since a program blocked on a full pipe
 * would never exit. No time limit applies to either step.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/run_program.h"

extern char** environ;

namespace ostrel::platform {
namespace {

// Output beyond this is read and dropped, so a chatty program cannot grow the agent.
constexpr std::size_t kMaxOutput = 1 << 20;

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<ProgramOutcome> RunProgram(const std::string& path, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates do not carry O_CLOEXEC, so they survive the exec while the pipe's own
  // descriptors close.
  posix_spawn_file_actions_adddup2(&fa.actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa.actions, fds[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa.actions, nullptr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Error("start " + path + ": " + std::strerror(rc));
  }
  ProgramOutcome out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n > 0) {
      // Checked before the append, so Output can pass the limit by up to 4095 bytes.
      if (out.Output.size() < kMaxOutput) out.Output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error("wait " + path + ": " + std::strerror(errno));
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  out.ExitStatus =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return out;
}

}  // namespace ostrel::platform
