/*
 * Runs real programs, mostly short shell scripts, through RunProcess and checks the result it
 * hands back: whether the program started, its error text and exit code, its output, and whether
 * it timed out or was cut. The tests that let the time limit pass have their script write process
 * ids to a file in a temporary directory. They read the ids back and pass them to ExpectGone,
 * which polls Gone until the process has ended.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

ProcessRequest Sh(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", script};
  r.time_limit = limit;
  return r;
}

TEST(ProcessRunner, CollectsStandardOutputAndErrorTogether) {
  auto out = RunProcess(Sh("echo out; echo err >&2; echo again"));
  EXPECT_TRUE(out.started);
  EXPECT_FALSE(out.error) << out.error.Message();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.output, "out\nerr\nagain\n");
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
  ProcessRequest r;
  r.program = "echo";
  r.search_path = true;
  // echo joins its arguments with single blanks, so the expected line shows that each one arrived
  // whole: a shell would have closed up the two blanks in the first and run id twice.
  r.args = {"a  b", ";", "$(id)", "|", "`id`", "*"};
  auto out = RunProcess(r);
  EXPECT_FALSE(out.error) << out.error.Message();
  EXPECT_EQ(out.output, "a  b ; $(id) | `id` *\n");
}

TEST(ProcessRunner, ReportsStartFailuresExitStatusesAndSignals) {
  ProcessRequest missing;
  missing.program = "ostrel-no-such-program";
  missing.search_path = true;
  auto not_found = RunProcess(missing);
  EXPECT_FALSE(not_found.started);
  EXPECT_EQ(not_found.error.Message(),
            "exec: \"ostrel-no-such-program\": executable file not found in $PATH");

  // Without the search path a bare name is a file in the working directory only.
  ProcessRequest bare;
  bare.program = "echo";
  auto not_searched = RunProcess(bare);
  EXPECT_FALSE(not_searched.started);
  EXPECT_NE(not_searched.error.Message().find("fork/exec echo"), std::string::npos);

  auto status = RunProcess(Sh("echo some; exit 3"));
  EXPECT_TRUE(status.started);
  EXPECT_EQ(status.exit_code, 3);
  EXPECT_EQ(status.error.Message(), "exit status 3");
  EXPECT_EQ(status.output, "some\n");

  // $$ is the shell's own process id, so the program itself dies of the signal instead of
  // returning an exit status.
  auto signalled = RunProcess(Sh("kill -TERM $$"));
  EXPECT_EQ(signalled.error.Message(), "signal: terminated");

  ProcessRequest nul;
  nul.program = "/bin/echo";
  // The explicit length keeps the NUL inside the string; from the bare literal it would end after
  // "a".
  nul.args = {std::string("a\0b", 3)};
  EXPECT_FALSE(RunProcess(nul).started);
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  // cat copies until end of file, so it must find one at once; otherwise it would wait until the
  // limit and "done" would not be printed.
  auto out = RunProcess(Sh("cat; echo done"));
  EXPECT_EQ(out.output, "done\n");
}

TEST(ProcessRunner, OutputBeyondTheCapIsDropped) {
  // The script writes 100001 bytes against a cap of 1000 and must still end with status 0, so
  // going over the cap is not an error.
  auto r = Sh("head -c 100000 /dev/zero; echo; exit 0");
  r.max_output = 1000;
  auto out = RunProcess(r);
  EXPECT_FALSE(out.error) << out.error.Message();
  EXPECT_TRUE(out.truncated);
  EXPECT_EQ(out.output.size(), 1000u);
}

// The state letter follows the command name, which stands in parentheses and may contain ')'
// itself, hence the search from the right. In "42 (sh) Z" the last ')' is at 6 and the state at 8.
// A zombie counts as gone: it has ended and only waits to be collected by its parent.
bool Gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                          (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

void ExpectGone(int pid) {
  bool gone = false;
  // A killed process may take a moment to disappear, so this allows about two seconds: 200 tries,
  // 10 ms apart.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = Gone(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "process " << pid << " still running";
  if (!gone) ::kill(pid, SIGKILL);
}

TEST(ProcessRunner, TimeLimitKillsTheProgramAndItsChildrenAndKeepsTheOutput) {
  ostrel::testing::TempDir dir;
  const std::string pid_file = dir.File("pids");
  auto out =
      RunProcess(Sh("echo $$ > " + pid_file + "; sleep 30 & echo $! >> " + pid_file + "; echo begun; wait",
                    std::chrono::milliseconds(300)));
  EXPECT_TRUE(out.started);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.error.Message(), "command timed out after 300 ms and was killed");
  EXPECT_EQ(out.output, "begun\n");
  std::ifstream pids(pid_file);
  int shell = 0, child = 0;
  pids >> shell >> child;
  // A failed read leaves 0 here, and with no /proc/0 ExpectGone would pass without having checked
  // anything.
  ASSERT_GT(shell, 0);
  ASSERT_GT(child, 0);
  ExpectGone(shell);
  ExpectGone(child);
}

// A child left behind with the output still open keeps the command running: it is killed
// at the limit like the program itself.
TEST(ProcessRunner, ChildHoldingTheOutputOpenIsKilledAtTheLimit) {
  ostrel::testing::TempDir dir;
  const std::string pid_file = dir.File("pid");
  auto out = RunProcess(
      Sh("sleep 30 & echo $! > " + pid_file + "; echo parent done", std::chrono::milliseconds(300)));
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.output, "parent done\n");
  std::ifstream pid(pid_file);
  int child = 0;
  pid >> child;
  ASSERT_GT(child, 0);
  ExpectGone(child);
}

TEST(ProcessRunner, ChildThatClosedItsOutputIsLeftAlone) {
  // Both streams of the background sleep are redirected, so it does not hold the output open and
  // the run can end with the shell.
  auto out = RunProcess(Sh("sleep 1 >/dev/null 2>&1 & echo quick", std::chrono::milliseconds(5000)));
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.error) << out.error.Message();
  EXPECT_EQ(out.output, "quick\n");
}

}  // namespace
}  // namespace ostrel::platform
