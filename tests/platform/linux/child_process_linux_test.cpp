// The supervised child on Linux: its output file, its end noticed without waiting, and a
// kill that reaches every process it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

// True while the process exists and is not a zombie.
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool EndsWithin(const std::function<bool()>& ended, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (ended()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ended();
}

TEST(ChildProcess, OutputIsAppendedToAnOwnerOnlyFileAndTheEndIsSeenWithoutWaiting) {
  ostrel::testing::TempDir dir;
  const std::string out = dir.File("ostrel_infrad.fork.stdout.log");
  ostrel::testing::WriteFile(out, "earlier\n");
  ::chmod(out.c_str(), 0666);
  auto child = StartChildProcess({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, out});
  ASSERT_TRUE(child.Ok()) << child.Err().Message();
  EXPECT_TRUE(EndsWithin([&] { return (*child)->HasEnded(); }, 5s));
  EXPECT_EQ((*child)->EndText(), "");  // not reaped yet
  (*child)->Wait();
  EXPECT_EQ((*child)->EndText(), "exit status 3");
  EXPECT_EQ(ostrel::testing::ReadFile(out), "earlier\nout\nerr\n");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ChildOutputPath("/opt/ostrel"), "/opt/ostrel/ostrel_infrad.fork.stdout.log");
}

TEST(ChildProcess, KillEndsEveryProcessTheChildStarted) {
  // The child starts a program that would outlive it and reports the program's id: in
  // the child's group, in a group of its own (as the agent starts its scripts), and one
  // level further down inside such a group.
  for (const char* script : {"sleep 300 & echo $!; wait", "setsid sleep 300 & echo $!; wait",
                             "setsid sh -c 'sleep 300 & echo $!; wait' & wait"}) {
    SCOPED_TRACE(script);
    ostrel::testing::TempDir dir;
    const std::string out = dir.File("out.log");
    auto child = StartChildProcess({"/bin/sh", {"-c", script}, out});
    ASSERT_TRUE(child.Ok()) << child.Err().Message();
    int grandchild = 0;
    ASSERT_TRUE(EndsWithin(
        [&] {
          grandchild = std::atoi(ostrel::testing::ReadFile(out).c_str());
          return grandchild > 0;
        },
        5s));
    EXPECT_TRUE(EndsWithin([&] { return Running(grandchild); }, 1s));
    EXPECT_FALSE((*child)->HasEnded());
    EXPECT_EQ(::getpgid((*child)->ProcessId()), (*child)->ProcessId());  // a group of its own

    (*child)->Kill();
    (*child)->Wait();
    EXPECT_EQ((*child)->EndText(), "signal: killed");
    EXPECT_TRUE(EndsWithin([&] { return !Running(grandchild); }, 2s));
    if (Running(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  auto child = StartChildProcess({"/nonexistent/ostrel-agent", {"foreground"}, ""});
  ASSERT_FALSE(child.Ok());
  EXPECT_EQ(child.Err().Message(), "start /nonexistent/ostrel-agent: No such file or directory");
}

}  // namespace
}  // namespace ostrel::platform
