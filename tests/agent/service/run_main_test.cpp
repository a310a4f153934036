/*
 * Runs RunMain with its operations replaced by recorders and checks the exit status, the calls
 * made and the text written to standard error. RunMain reads the options, picks a command and
 * calls the matching function, which notes its name and returns the result the test chose. The
 * tests also fix the order of decisions: foreground, check and sample are picked before the
 * session question, while install and the other commands count only in an interactive session.
 */
#include "agent/service/run_main.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "agent/service/fatal.h"

namespace ostrel::service {
namespace {

// Commands that record what the dispatch called.
struct FakeCommands {
  std::vector<std::string> calls;
  std::string err;  // the error every command operation returns
  Result<bool> interactive = true;
  int foreground_status = 1;
  std::string stderr_text;

  // The functions point back to this object and read its fields when called, so a test may still
  // change err or interactive after Make, but the object has to stay in place as long as the
  // commands are used.
  MainCommands Make() {
    MainCommands c;
    auto op = [this](std::string name) {
      // The name is copied because the parameter of op is gone when RunMain calls the inner
      // function.
      return [this, name]() -> Error {
        calls.push_back(name);
        return Error(err);
      };
    };
    c.install = op("install");
    c.remove = op("remove");
    c.start = op("start");
    c.stop = op("stop");
    c.test = [this](const std::string& ip, const std::string& license) -> Error {
      calls.push_back("test " + ip + " " + license);
      return Error(err);
    };
    c.foreground = [this] {
      calls.push_back("foreground");
      return foreground_status;
    };
    c.run_service = [this](bool debug) { calls.push_back(debug ? "debug" : "service"); };
    c.is_interactive = [this] { return interactive; };
    c.write_stderr = [this](const std::string& t) { stderr_text += t; };
    // A fixed time lets FatalMessages build the same stamp and compare a whole line.
    c.now = [] { return std::time_t{1'700'000'000}; };
    return c;
  }
};

// The table compares the complete text, so a change to the printed command list has to be made
// here too. Not every accepted word is listed: debug is missing.
std::string Usage(const std::string& message) {
  return message +
         "\n\nusage: ./agent <command>\n       where <command> is one of\n"
         "       install, remove, start, stop, test, foreground, version.\n";
}

// Command words match in any case, and an unknown one is reported in lower case: Bogus gives
// "invalid command bogus". Options may carry their value after an equals sign or as the next word,
// as the test entry shows.
TEST(RunMain, DispatchTable) {
  struct Case {
    std::vector<std::string> args;
    bool interactive;
    int status;
    std::vector<std::string> calls;
    std::string stderr_text;
  };
  const Case cases[] = {
      {{"./agent", "FoReGround"}, false, 1, {"foreground"}, ""},
      {{"./agent", "install"}, true, 0, {"install"}, ""},
      {{"./agent", "REMOVE"}, true, 0, {"remove"}, ""},
      {{"./agent", "start"}, true, 0, {"start"}, ""},
      {{"./agent", "stop"}, true, 0, {"stop"}, ""},
      {{"./agent", "-ostrelip=1.2.3.4/5.6.7.8", "-license", "KEY", "test"},
       true,
       0,
       {"test 1.2.3.4/5.6.7.8 KEY"},
       ""},
      {{"./agent", "debug"}, true, 0, {"debug"}, ""},
      {{"./agent"}, true, 2, {}, Usage("no command specified")},
      {{"./agent", "Bogus"}, true, 2, {}, Usage("invalid command bogus")},
      {{"./agent", "version"},
       true,
       2,
       {},
       Usage("Version 1.3.7 build# 8f87563be45926698b844d369dbb6e4b4c8963b4")},
      // Started by the service manager: service mode whatever the word.
      {{"./agent", "install"}, false, 0, {"service"}, ""},
      {{"./agent"}, false, 0, {"service"}, ""},
  };
  for (const auto& c : cases) {
    FakeCommands f;
    f.interactive = c.interactive;
    EXPECT_EQ(RunMain(c.args, f.Make()), c.status) << c.args.back();
    EXPECT_EQ(f.calls, c.calls) << c.args.back();
    EXPECT_EQ(f.stderr_text, c.stderr_text) << c.args.back();
  }
}

// A failed session question would also end with status 1, so only the recorded call proves that
// foreground ran.
TEST(RunMain, ForegroundIsChosenBeforeTheSessionQuestion) {
  FakeCommands f;
  f.interactive = Error("no session");
  EXPECT_EQ(RunMain({"./agent", "FOREGROUND"}, f.Make()), 1);
  EXPECT_EQ(f.calls, std::vector<std::string>{"foreground"});
}

TEST(RunMain, ConsoleCommandsAreChosenBeforeTheSessionQuestion) {
  // The service manager runs `check` before each start, outside any interactive session.
  FakeCommands f;
  f.interactive = false;
  auto c = f.Make();
  // Make sets neither check nor sample, so this test supplies both.
  c.check = [&] {
    f.calls.push_back("check");
    return 1;
  };
  c.sample = [&](const std::vector<std::string>& arguments) {
    f.calls.push_back("sample" + (arguments.empty() ? std::string() : " " + arguments[0]));
    return 0;
  };
  EXPECT_EQ(RunMain({"./agent", "Check"}, c), 1);
  // Words after the command are handed on as its arguments: -json reaches sample and is not
  // rejected as an unknown option.
  EXPECT_EQ(RunMain({"./agent", "sample", "-json"}, c), 0);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"check", "sample -json"}));
}

TEST(RunMain, FatalMessages) {
  std::string stamp = FatalLine("", 1'700'000'000);  // local date and time, then a space
  {
    FakeCommands f;
    f.err = "service Ostrel Dazez already exists";
    EXPECT_EQ(RunMain({"./agent", "Install"}, f.Make()), 1);
    // Cutting the newline off the stamp leaves date, time and a space, 20 characters, in front of
    // the message.
    EXPECT_EQ(f.stderr_text, stamp.substr(0, stamp.size() - 1) +
                                 "failed to install Ostrel Dazez: service Ostrel Dazez already exists\n");
  }
  {
    FakeCommands f;
    f.err = "timeout waiting for service to go to state=1";
    EXPECT_EQ(RunMain({"./agent", "stop"}, f.Make()), 1);
    EXPECT_NE(
        f.stderr_text.find("failed to stop Ostrel Dazez: timeout waiting for service to go to state=1\n"),
        std::string::npos);
  }
  {
    FakeCommands f;
    f.interactive = Error("boom");
    // The failed question ends the run before a command is picked, so install is not called.
    EXPECT_EQ(RunMain({"./agent", "install"}, f.Make()), 1);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_NE(f.stderr_text.find("failed to determine if we are running in an interactive session: boom"),
              std::string::npos);
  }
}

TEST(RunMain, FatalLineHasTheLocalDateAndTime) {
  std::string line = FatalLine("failed", 1'700'000'000);
  // Only the shape is matched, since the digits depend on the local time zone.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed\n)"))) << line;
}

TEST(RunMain, UnknownOptionPrintsTheSummaryWithStatus2) {
  FakeCommands f;
  // The options are read first, so a valid command after a bad option does not run.
  EXPECT_EQ(RunMain({"./agent", "-port=1", "install"}, f.Make()), 2);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_NE(f.stderr_text.find("-ostrelip string"), std::string::npos);
}

// An exception is caught inside RunMain and gives status 0, unlike a returned error, which gives
// 1.
TEST(RunMain, FaultEndsTheDispatchWithStatus0) {
  FakeCommands f;
  MainCommands c = f.Make();
  c.install = []() -> Error { throw std::runtime_error("bad"); };
  EXPECT_EQ(RunMain({"./agent", "install"}, c), 0);
}

}  // namespace
}  // namespace ostrel::service
