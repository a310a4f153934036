// The agent executable's entry point, run as a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/temp_dir.h"

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and standard error
};

// Starts the agent in a fresh home directory with the given command words.
Child StartAgent(const std::string& home, std::vector<std::string> words) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<std::string> args{OSTREL_AGENT_EXE};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(home.c_str()) != 0) ::_exit(120);
    ::setenv("OSTREL_HOME", home.c_str(), 1);
    ::unsetenv("INVOCATION_ID");
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads until the text has appeared (or the output ends); everything read so far.
std::string ReadUntil(int fd, const std::string& text, std::string so_far = {}) {
  char buf[256];
  while (so_far.find(text) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    so_far.append(buf, static_cast<std::size_t>(n));
  }
  return so_far;
}

// Whether the process has a handler for the signal (SigCgt of /proc/<pid>/status).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AgentProcess, VersionPrintsTheUsageWithStatus2) {
  ostrel::testing::TempDir home;
  Child c = StartAgent(home.path().string(), {"version"});
  std::string out = ReadUntil(c.out, "<never>");
  ::close(c.out);
  EXPECT_EQ(Wait(c.pid), 2);
  EXPECT_EQ(out.rfind("Version 1.3.7 build# 8f87563be45926698b844d369dbb6e4b4c8963b4\n\nusage: ", 0), 0u)
      << out;
}

TEST(AgentProcess, DebugModeStopsOnCtrlC) {
  ostrel::testing::TempDir home;
  Child c = StartAgent(home.path().string(), {"debug"});
  std::string out = ReadUntil(c.out, "Ostrel Dazez.info(1): Starting Ostrel Dazez service\n");
  while (!Catches(c.pid, SIGINT)) std::this_thread::yield();  // the console runner is listening
  ::kill(c.pid, SIGINT);
  out = ReadUntil(c.out, "<never>", out);
  ::close(c.out);
  EXPECT_EQ(Wait(c.pid), 0);
  EXPECT_EQ(out,
            "Ostrel Dazez.info(1): Starting Ostrel Dazez service\n"
            "Ostrel Dazez.info(1): Ostrel Dazez service stopped\n");
}

}  // namespace
