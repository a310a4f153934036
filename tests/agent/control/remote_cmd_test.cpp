/*
 * Tests the remote command handler from request to reply: listing what may run, running scripts
 * from the script directory or the allow list, and running built-in commands. The first groups
 * start real shell scripts and check the result map along with the log event a successful run
 * leaves. The built-in tests put a recording runner and a settable clock in place of real
 * processes, so caching and failures can be stepped through exactly. Both replacements are tied to
 * the fixture's SetUp, and the order of steps there matters.
 */
#include "agent/control/handle/remote_cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/control/control_fixture.h"
#include "lang/pack/sm_log_event_pack.h"
#include "lang/value/values.h"
#include "platform/system_commands.h"
#include "util/clock.h"

namespace ostrel::control::testing {
namespace {

class RemoteCmdTest : public ControlTest {
 protected:
  std::shared_ptr<MapValue> Exec(const std::string& script, std::vector<std::string> args = {},
                                 bool with_args = true) {
    auto request = Request(cmd::kRemoteCmd);
    request->PutString("cmd", "exec");
    request->PutString("script", script);
    // Leaving the key out differs from sending an empty list, and the handler has to accept both.
    if (with_args) {
      auto list = std::make_shared<ListValue>();
      for (auto& a : args) list->AddString(a);
      request->Put("args", list);
    }
    auto reply = Reply(std::move(request));
    return reply->GetMap("result");
  }

  std::vector<SMLogEventPack*> Events() {
    std::vector<SMLogEventPack*> out;
    // A pack of another type becomes a null entry, so tests check the pointer before using it. The
    // packs stay owned by others_.
    for (auto& p : others_) out.push_back(dynamic_cast<SMLogEventPack*>(p.get()));
    return out;
  }
};

TEST_F(RemoteCmdTest, ListShowsBuiltinsAndSmallScriptsButNotGitOrLargeFiles) {
  WriteScript("b.sh", "echo b\n");
  WriteScript("sub/c.sh", "echo c\n");
  WriteScript(".git/hooks/x.sh", "echo git\n");
  // These two sizes pin the limit: 10239 bytes is listed and 10240 is not.
  WriteFile(ScriptDir() + "/big.sh", std::string(10240, 'x'));
  WriteFile(ScriptDir() + "/almost.sh", std::string(10239, 'y'));
  auto request = Request(cmd::kRemoteCmd);
  request->PutString("cmd", "list");
  auto result = Reply(std::move(request))->GetMap("result");
  ASSERT_TRUE(result);
  for (const auto& builtin : platform::BuiltinCommands()) {
    EXPECT_EQ(result->GetString(builtin.name), builtin.command_line) << builtin.name;
  }
  EXPECT_EQ(result->GetString("b.sh"), "#!/bin/sh\necho b\n");
  // A script in a subdirectory is listed under its bare file name.
  EXPECT_EQ(result->GetString("c.sh"), "#!/bin/sh\necho c\n");
  EXPECT_EQ(result->GetString("almost.sh").size(), 10239u);
  EXPECT_FALSE(result->ContainsKey("x.sh"));
  EXPECT_FALSE(result->ContainsKey("big.sh"));
  // The three are b.sh, c.sh and almost.sh; the exact count catches anything else that slips in.
  EXPECT_EQ(result->Size(), static_cast<int>(platform::BuiltinCommands().size()) + 3);
}

TEST_F(RemoteCmdTest, ScriptInTheScriptDirectoryRunsAndLeavesAnEvent) {
  const std::string path = WriteScript("ok.sh", "echo ok\n");
  auto result = Exec("ok.sh");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetString("stdout"), "ok\n");
  // The path and the joined arguments are separated by a space, which remains when there are no
  // arguments. The event below repeats the same text and puts "=>" and the output after it.
  EXPECT_EQ(result->GetString("script"), path + " ");
  EXPECT_FALSE(result->ContainsKey("err"));

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0]);
  EXPECT_EQ(events[0]->Pcode, kPcode);
  EXPECT_EQ(events[0]->Oid, kOid);
  ASSERT_EQ(events[0]->Events.size(), 1u);
  const SMLogEvent& e = events[0]->Events[0];
  EXPECT_EQ(e.EventSource, EVENTSOURCE_SCRIPT);
  EXPECT_EQ(e.FilePath, path + " ");
  EXPECT_EQ(e.LogContent, path + " =>ok\n");
  EXPECT_FALSE(e.WinLogFile.has_value());
}

// A packaged agent's scripts live where its unit says, not in /usr/bin/script.
TEST_F(RemoteCmdTest, TheScriptDirectoryOfTheEnvironmentServesWhenNoneIsGiven) {
  const std::string path = WriteScript("from-env.sh", "echo env\n");
  const std::string dir = path.substr(0, path.rfind('/'));
  ::setenv("OSTREL_SCRIPT_DIR", dir.c_str(), 1);
  // Default options name no directory, which leaves the environment variable to supply it.
  RemoteCmd remote(Access(), RemoteCmdOptions{});
  auto result = remote.Execute("from-env.sh", std::make_shared<ListValue>());
  ::unsetenv("OSTREL_SCRIPT_DIR");
  // Asserted after the variable is cleared, because a failed ASSERT leaves the test at once and
  // would otherwise let the setting leak into later tests.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetString("stdout"), "env\n");
  EXPECT_EQ(result->GetString("script"), path + " ");
}

TEST_F(RemoteCmdTest, ArgumentsReachTheScriptWordForWordWithoutAShell) {
  // Two of the arguments would create this file if a shell ever interpreted them, so its absence
  // at the end is the real check.
  const std::string marker = scripts_.File("touched");
  // Brackets around each argument show where it begins and ends, so "a b" split in two would be
  // noticed.
  WriteScript("args.sh", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  std::vector<std::string> args = {"a b", "; touch " + marker, "$(touch " + marker + ")", "|id", "`id`"};
  auto result = Exec("args.sh", args);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetString("stdout"),
            "[a b]\n[; touch " + marker + "]\n[$(touch " + marker + ")]\n[|id]\n[`id`]\n");
  // The reported command line joins arguments with plain spaces and no quoting, so it is for
  // reading; it cannot be split back into the original arguments.
  EXPECT_EQ(result->GetString("script"),
            ScriptDir() + "/args.sh a b ; touch " + marker + " $(touch " + marker + ") |id `id`");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RemoteCmdTest, NonTextArgumentsAreEmptyAndMissingArgsMeanNone) {
  WriteScript("count.sh", "echo $#:$1\n");
  auto request = Request(cmd::kRemoteCmd);
  request->PutString("cmd", "exec");
  request->PutString("script", "count.sh");
  auto list = std::make_shared<ListValue>();
  // A number keeps its place in the list but arrives as an empty string: the script counts one
  // argument and prints nothing for it.
  list->AddLong(5);
  request->Put("args", list);
  EXPECT_EQ(Reply(std::move(request))->GetMap("result")->GetString("stdout"), "1:\n");

  EXPECT_EQ(Exec("count.sh", {}, false)->GetString("stdout"), "0:\n");
  auto not_a_list = Request(cmd::kRemoteCmd);
  not_a_list->PutString("cmd", "exec");
  not_a_list->PutString("script", "count.sh");
  // Text in place of a list is treated like no arguments at all and is not split into words.
  not_a_list->PutString("args", "x y");
  EXPECT_EQ(Reply(std::move(not_a_list))->GetMap("result")->GetString("stdout"), "0:\n");
}

TEST_F(RemoteCmdTest, NamesThatAreNotPlainFileNamesDoNotExist) {
  WriteScript("sub/c.sh", "echo c\n");
  WriteScript("ok.sh", "echo ok\n");
  // Some of these do lead to an existing script, such as sub/c.sh and ./ok.sh, but the name must
  // be a bare file name. The last would be ok.sh if it were cut at its NUL.
  for (const std::string& name :
       {std::string("../x"), std::string("sub/c.sh"), std::string("./ok.sh"), std::string(".."),
        std::string("sub\\c.sh"), std::string("ok.sh;id"), std::string("nope.sh"), std::string(""),
        std::string("ok.sh") + std::string(1, '\0') + "x"}) {
    auto result = Exec(name);
    ASSERT_TRUE(result) << name;
    // The name is echoed whole, including an embedded NUL, which std::string comparison covers.
    EXPECT_EQ(result->GetString("err"), "script " + name + " doesn't exists") << name;
    EXPECT_FALSE(result->ContainsKey("stdout")) << name;
  }
  EXPECT_TRUE(Events().empty());
}

TEST_F(RemoteCmdTest, ExistingPathRunsOnlyWhenAllowedWordForWord) {
  const std::string elsewhere = WriteScript(scripts_.File("elsewhere/run.sh"), "echo ran\n");
  const std::string dir = scripts_.File("elsewhere");

  auto refused = Exec(elsewhere);
  ASSERT_TRUE(refused);
  // A path that exists but is not allowed gives an empty map without err, unlike a name that is
  // not found.
  EXPECT_EQ(refused->Size(), 0);

  // The list is comma separated, and the new config must take effect for the next request without
  // a new fixture.
  WriteConfig("license=abc\nlog.allow.script=/bin/true," + elsewhere + "\n");
  auto allowed = Exec(elsewhere);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->GetString("stdout"), "ran\n");
  EXPECT_EQ(allowed->GetString("script"), elsewhere + " ");

  // Each variant reaches the same file by another spelling and is still refused, since the
  // comparison is on the text of the path.
  for (const std::string& variant : {dir + "//run.sh", dir + "/./run.sh", dir + "/../elsewhere/run.sh"}) {
    auto result = Exec(variant);
    ASSERT_TRUE(result) << variant;
    EXPECT_EQ(result->Size(), 0) << variant;
  }
  // One event for the single allowed run; the refused requests leave none.
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(RemoteCmdTest, FailedScriptGivesTheExitStatusAndNoEvent) {
  WriteScript("fail.sh", "echo partial\nexit 1\n");
  auto result = Exec("fail.sh");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetString("err"), "exit status 1");
  // The script printed "partial" before failing, but output is left out of a failed result, while
  // the command line is still reported.
  EXPECT_FALSE(result->ContainsKey("stdout"));
  EXPECT_EQ(result->GetString("script"), ScriptDir() + "/fail.sh ");
  EXPECT_TRUE(Events().empty());
}

TEST_F(RemoteCmdTest, ScriptThatCannotStartGivesTheError) {
  // WriteFile leaves out the execute bit, so the name is found and the failure comes from starting
  // the process.
  WriteFile(ScriptDir() + "/plain.txt", "not a program\n");  // not executable
  auto result = Exec("plain.txt");
  ASSERT_TRUE(result);
  EXPECT_NE(result->GetString("err").find("permission denied"), std::string::npos)
      << result->GetString("err");
  EXPECT_TRUE(Events().empty());
}

class HangingScriptTest : public RemoteCmdTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that the short limit is in place while the fixture is being
    // built.
    time_limit_ = std::chrono::milliseconds(300);
    RemoteCmdTest::SetUp();
  }
};

// Tells whether a process has ended, from its /proc stat line. The state letter stands two
// characters after the closing bracket of the name; the last bracket is used because a name may
// contain one itself. In "123 (sh) Z" the bracket is at 7 and the state at 9. A zombie counts as
// gone, since it no longer runs and merely waits to be reaped, and so does a file that cannot be
// read.
bool Gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                          (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

TEST_F(HangingScriptTest, HangingScriptIsKilledWithItsChildrenAndTheNextRequestIsAnswered) {
  const std::string pid_file = scripts_.File("child.pid");
  // The background sleep is a grandchild of the agent. Killing just the shell would leave it
  // running, so its pid is saved for the check below.
  WriteScript("hang.sh", "echo started\nsleep 30 &\necho $! > " + pid_file + "\nwait\n");
  auto result = Exec("hang.sh");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetString("err"), "command timed out after 300 ms and was killed");
  // Unlike a failed script, a timed-out one returns the output that came before the kill.
  EXPECT_EQ(result->GetString("stdout"), "started\n");
  EXPECT_TRUE(Events().empty());

  int child = std::stoi(ReadFile(pid_file));
  bool gone = false;
  // The kill need not be visible at once, so this polls for up to 200 times 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = Gone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "child " << child << " still running";
  // Cleans up after a failed check so that the sleep does not outlive the test.
  if (!gone) ::kill(child, SIGKILL);

  // Shows that the handler is free again after the kill and not still waiting for the script.
  EXPECT_EQ(Reply(Request(cmd::kThreadList))->Response, 77);
}

// Built-in commands run through a counting runner.
class BuiltinTest : public RemoteCmdTest {
 protected:
  void SetUp() override {
    // Has to be in place before the base SetUp runs. It records each request, so the size of
    // requests_ is the number of real runs, and hands out outputs_ in order, then "out" once they
    // are used up.
    runner_ = [this](const platform::ProcessRequest& r) {
      requests_.push_back(r);
      platform::ProcessOutcome out;
      out.started = true;
      out.output = outputs_.empty() ? "out" : outputs_.front();
      if (!outputs_.empty()) outputs_.erase(outputs_.begin());
      if (fail_) out.error = Error("exit status 2");
      // Checked after fail_, so its error wins if both are set.
      if (time_out_) {
        out.timed_out = true;
        out.error = Error("command timed out after 60 s and was killed");
      }
      out.exit_code = fail_ ? 2 : 0;
      return out;
    };
    RemoteCmdTest::SetUp();
    // The source captures nothing, which is why clock_ms_ is static. Its value survives from one
    // test to the next and is therefore reset here.
    SetSysClockSource([] { return clock_ms_; });
    clock_ms_ = 1'000'000'000'000;
  }
  // Takes the test clock away again, so that later tests do not read a frozen time.
  void TearDown() override { SetSysClockSource(nullptr); }

  static inline std::int64_t clock_ms_ = 0;
  std::vector<platform::ProcessRequest> requests_;
  std::vector<std::string> outputs_;
  bool fail_ = false;
  bool time_out_ = false;
};

TEST_F(BuiltinTest, OutputIsCachedForTheConfiguredTime) {
  outputs_ = {"first", "second"};
  EXPECT_EQ(Exec("netstat -an")->GetString("stdout"), "first");
  // After 59 s the entry still serves; at exactly 60 s it has expired and the command runs again.
  clock_ms_ += 59'000;
  EXPECT_EQ(Exec("netstat -an")->GetString("stdout"), "first");
  EXPECT_EQ(requests_.size(), 1u);
  clock_ms_ += 1'000;
  EXPECT_EQ(Exec("netstat -an")->GetString("stdout"), "second");
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_TRUE(Events().empty());  // built-ins leave no event
}

TEST_F(BuiltinTest, ZeroCacheTimeRunsEveryTime) {
  WriteConfig("license=abc\nexecution.cache.timeout=0\n");
  // Two identical requests at the same clock value must both run, so a zero time switches the
  // cache off rather than meaning "same instant".
  Exec("sc query");
  Exec("sc query");
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(BuiltinTest, BuiltinRunsItsOwnCommandLineThroughTheSearchPathIgnoringArguments) {
  // The name, space included, selects the built-in, and the arguments sent with it must not reach
  // the process.
  Exec("ipconfig /all", {"; rm -rf /", "x"});
  ASSERT_EQ(requests_.size(), 1u);
  std::string line;
  for (const auto& b : platform::BuiltinCommands()) {
    if (b.name == "ipconfig /all") line = b.command_line;
  }
  // Joining the program and its arguments must give back the listed command line, so what the
  // listing shows is what runs.
  std::string ran = requests_[0].program;
  for (const auto& a : requests_[0].args) ran += " " + a;
  EXPECT_EQ(ran, line);
  EXPECT_TRUE(requests_[0].search_path);
  EXPECT_EQ(requests_[0].time_limit, time_limit_);
}

TEST_F(BuiltinTest, FailureGivesTheErrorAndLeavesTheCacheAlone) {
  outputs_ = {"good"};
  EXPECT_EQ(Exec("tasklist /svc")->GetString("stdout"), "good");
  // Past the cache time, so the next call has to run and meets the failure.
  clock_ms_ += 61'000;
  fail_ = true;
  auto failed = Exec("tasklist /svc");
  EXPECT_EQ(failed->GetString("err"), "exit status 2");
  EXPECT_FALSE(failed->ContainsKey("stdout"));
  fail_ = false;
  // The failed run must not be cached. outputs_ is empty by now, so "out" proves a new run and not
  // the old "good".
  EXPECT_EQ(Exec("tasklist /svc")->GetString("stdout"), "out");  // expired entry replaced now
}

TEST_F(BuiltinTest, TimeOutGivesTheErrorWithWhateverOutputCame) {
  time_out_ = true;
  outputs_ = {"half"};
  auto result = Exec("netstat -an");
  EXPECT_EQ(result->GetString("err"), "command timed out after 60 s and was killed");
  // Partial output is kept for a time-out, whereas the plain failure above drops it.
  EXPECT_EQ(result->GetString("stdout"), "half");
  time_out_ = false;
  Exec("netstat -an");
  EXPECT_EQ(requests_.size(), 2u);  // nothing cached from the timed-out run
}

TEST_F(BuiltinTest, Utf8OutputIsNeverDecodedAsKoreanCodePage) {
  EXPECT_EQ(platform::ConsoleCodePage(), "utf-8");
  // The non-ASCII bytes must come back unchanged; a code page conversion would alter them and
  // leave just the " ok" intact.
  outputs_ = {"\xed\x95\x9c\xea\xb8\x80 ok"};
  EXPECT_EQ(Exec("sc query")->GetString("stdout"), "\xed\x95\x9c\xea\xb8\x80 ok");
}

}  // namespace
}  // namespace ostrel::control::testing
