/*
 * Takes a store through successive versions of a real file and checks which changes are picked up,
 * what is kept when a file is bad or gone, and when the process is told to exit. The usual path is
 * WriteFile, which sets text and modification second, then Reload, which moves the fixture's clock
 * by 3000 ms and runs one ReloadStep, then Get for the snapshot in force. The first ReloadStep is
 * the start-up load: a file that does not parse is fatal there, but later leaves the last settings
 * in place. The exit function only records its status, so a test carries on past it.
 */
#include "config/config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config_fixture.h"
#include "util/log_capture.h"

namespace ostrel::config {
namespace {

using testing::ConfigFileTest;
using ::testing::HasSubstr;

using ConfigReload = ConfigFileTest;

TEST_F(ConfigReload, ChangeInALaterSecondIsPickedUpATouchInTheSameSecondIsNot) {
  WriteFile("license=a\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  auto first = store.Get();
  EXPECT_EQ(first->License, "a");

  // The text is also the same length, 10 bytes, so neither the second nor the size gives the
  // change away.
  WriteFile("license=b\n", kSecond);  // rewritten within the same second
  Reload(store);
  EXPECT_EQ(store.Get()->License, "a");

  WriteFile("license=c\n", kSecond + 1);
  // The Reload above published nothing but still counts as an attempt: 2999 ms after it is too
  // soon, 3000 ms is enough.
  now_ms_ += 2999;  // too soon after the last attempt
  store.ReloadStep();
  EXPECT_EQ(store.Get()->License, "a");
  now_ms_ += 1;
  store.ReloadStep();
  EXPECT_EQ(store.Get()->License, "c");
  EXPECT_EQ(first->License, "a");  // a snapshot never changes
  EXPECT_TRUE(exit_statuses_.empty());
}

TEST_F(ConfigReload, FileReadWhileHalfWrittenIsReadAgainWhenItsSizeChangesInTheSameSecond) {
  WriteFile("license=a\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  WriteFile("", kSecond + 1);  // truncated; the reload reads it before the writer goes on
  Reload(store);
  EXPECT_EQ(store.Get()->License, "");
  // The second stays the same, so only the size, 0 bytes before and 38 now, tells the store to
  // read the file again.
  WriteFile("license=b\nostrel.server.host=10.0.0.1\n", kSecond + 1);  // same second
  Reload(store);
  EXPECT_EQ(store.Get()->License, "b");
  EXPECT_EQ(store.Get()->OstrelHost, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(ConfigReload, ClockGoingBackDoesNotHoldReloadsOff) {
  WriteFile("license=a\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  WriteFile("license=b\n", kSecond + 1);
  // The clock now stands an hour before the last attempt. A plain test for less than 3000 ms
  // elapsed would see a negative number and hold reloads off until the clock caught up.
  now_ms_ -= 3'600'000;
  store.ReloadStep();
  EXPECT_EQ(store.Get()->License, "b");
}

TEST_F(ConfigReload, RemovedKeyGetsItsDefaultBack) {
  WriteFile("ostrel.server.port=7000\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  EXPECT_EQ(store.Get()->OstrelPort, 7000);
  // With no port line in the new text, the 7000 from the earlier load must not carry over.
  WriteFile("license=x\n", kSecond + 1);
  Reload(store);
  EXPECT_EQ(store.Get()->OstrelPort, 6600);
}

TEST_F(ConfigReload, MissingFileGivesDefaultsThenTheFileOnceItAppears) {
  ConfigStore store(Options());
  {
    ostrel::testing::LogCapture capture(false);
    store.ReloadStep();
    EXPECT_THAT(capture.Text(), HasSubstr("Config File stat failed  " + path_));
  }
  auto defaults = store.Get();
  EXPECT_TRUE(defaults->Enabled);
  EXPECT_EQ(defaults->OstrelPort, 6600);
  // Without a file the list is present but empty, not nullopt.
  ASSERT_TRUE(store.AllProperties().has_value());
  EXPECT_TRUE(store.AllProperties()->empty());

  WriteFile("license=k\n", kSecond);
  Reload(store);
  EXPECT_EQ(store.Get()->License, "k");

  // A file that goes away later keeps the last settings.
  std::filesystem::remove(path_);
  {
    ostrel::testing::LogCapture capture(false);
    Reload(store);
    EXPECT_THAT(capture.Text(), HasSubstr("Config File stat failed"));
  }
  EXPECT_EQ(store.Get()->License, "k");
  EXPECT_TRUE(exit_statuses_.empty());
}

// A loop with nothing configured sleeps until the keys change: a reload that publishes
// the file ends its wait, a reload that finds the same file does not, and stop ends it.
TEST_F(ConfigReload, WaitForPropsChangeEndsWhenAReloadPublishesTheFileOrOnStop) {
  WriteFile("license=a\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  // The number is taken before the file changes, so a reload that publishes before the thread has
  // begun to wait still counts as a change and the wake-up is not missed.
  const std::uint64_t seen = store.PropsGeneration();
  Reload(store);  // the same file: nothing published
  EXPECT_EQ(store.PropsGeneration(), seen);

  std::atomic<bool> woke{false};
  std::string license_when_woken;
  std::jthread waiter([&](std::stop_token stop) {
    woke = store.WaitForPropsChange(stop, seen);
    license_when_woken = store.Get()->License;  // the settings are in place by the wake-up
  });
  WriteFile("license=b\n", kSecond + 1);
  Reload(store);
  // license_when_woken is a plain string written by the waiter, so it is read only after the join.
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(license_when_woken, "b");

  // Starts as true, so the false expected below can only come from the wait returning.
  std::atomic<bool> result{true};
  std::jthread stopped(
      [&](std::stop_token stop) { result = store.WaitForPropsChange(stop, store.PropsGeneration()); });
  stopped.request_stop();
  stopped.join();
  EXPECT_FALSE(result);
}

TEST_F(ConfigReload, FileWithAnEpochModificationTimeLoads) {
  ConfigStore store(Options());
  store.ReloadStep();  // missing
  // Seconds 0 and -1 are real modification times and must not be mistaken for the mark of a file
  // not yet seen.
  for (std::int64_t second : {0, -1}) {
    WriteFile("license=" + std::to_string(second) + "\n", second);
    Reload(store);
    EXPECT_EQ(store.Get()->License, std::to_string(second));
  }
}

TEST_F(ConfigReload, FileThatDoesNotParseAtStartEndsTheProcess) {
  // The second line holds only blanks, which the parser rejects; the message quotes it with the
  // blanks gone.
  WriteFile("a=1\n   \nb=2\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  EXPECT_EQ(fatal_messages_, (std::vector<std::string>{"properties: Line 2: \"\""}));
  EXPECT_EQ(exit_statuses_, (std::vector<int>{1}));
}

TEST_F(ConfigReload, FileThatStopsParsingKeepsTheLastSettingsUntilFixed) {
  WriteFile("license=good\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();

  // x and y refer to each other, so expansion can never finish and the load fails. The second
  // round finds the same file and must report the error again: a rejected file is not taken as
  // read.
  WriteFile("license=bad\nx=${y}\ny=${x}\n", kSecond + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ostrel::testing::LogCapture capture(false);
    Reload(store);
    std::string log = capture.Text();
    EXPECT_THAT(log, HasSubstr("[Error]"));
    EXPECT_THAT(log, HasSubstr("circular reference"));
    EXPECT_EQ(store.Get()->License, "good");
  }
  EXPECT_TRUE(exit_statuses_.empty());

  WriteFile("license=fixed\n", kSecond + 1);  // fixed within the same second
  Reload(store);
  EXPECT_EQ(store.Get()->License, "fixed");
}

TEST_F(ConfigReload, DisabledEndsTheProcessBeforeApplyingAnything) {
  WriteFile("license=a\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  WriteFile("enabled=false\nlicense=b\n", kSecond + 1);
  Reload(store);
  EXPECT_EQ(fatal_messages_,
            (std::vector<std::string>{"Received Agent Status Closed redeived. Shutting down..."}));
  EXPECT_EQ(exit_statuses_, (std::vector<int>{kDisabledExitStatus}));
  // Pins the number as well as the name, so a changed constant shows up here.
  EXPECT_EQ(kDisabledExitStatus, 78);
  EXPECT_EQ(store.Get()->License, "a");
}

TEST_F(ConfigReload, SearchesAndTheFullListUseTheAcceptedFile) {
  // DB is defined after the line that refers to it, so references are expanded with the whole file
  // in view.
  WriteFile(
      "tcp.check.web=10.0.0.1:80\ntcp.check.db=${DB}\nDB=10.0.0.2:5432\ndebug.module.enabled.TaskBASE=false\n"
      "debug.module.enabled.TaskNET=true \ndebug.module.enabled.TaskProc=Yes\n",
      kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  EXPECT_EQ(store.SearchKey("tcp.check."),
            (std::map<std::string, std::string>{{"tcp.check.db", "10.0.0.2:5432"},
                                                {"tcp.check.web", "10.0.0.1:80"}}));
  // Values are not trimmed here: "true " is no boolean.
  EXPECT_EQ(store.SearchKeyBoolean("debug.module.enabled."),
            (std::map<std::string, bool>{{"TaskBASE", false}}));
  auto all = store.AllProperties();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 6u);
  // The list keeps the order of the file. Sorted by key, index 1 would be
  // debug.module.enabled.TaskBASE.
  EXPECT_EQ((*all)[1], (std::pair<std::string, std::string>{"tcp.check.db", "10.0.0.2:5432"}));
}

TEST_F(ConfigReload, DowncheckTargetsSetDirectlyLastUntilTheTextChanges) {
  WriteFile("downcheck.target=a:h:1\n", kSecond);
  ConfigStore store(Options());
  store.ReloadStep();
  store.SetDowncheckTarget({{"p:h:2", {"p", "h", 2}}});
  EXPECT_EQ(store.Get()->GetDowncheckTarget().count("p:h:2"), 1u);

  // The file changes but the text of downcheck.target does not, so the map set directly is carried
  // into the new record.
  WriteFile("downcheck.target=a:h:1\nlicense=x\n", kSecond + 1);
  Reload(store);
  EXPECT_EQ(store.Get()->GetDowncheckTarget().count("p:h:2"), 1u);

  // A new target text is parsed afresh and replaces the whole map, leaving a:h:1 and b:h:3.
  WriteFile("downcheck.target=a:h:1,b:h:3\n", kSecond + 2);
  Reload(store);
  EXPECT_EQ(store.Get()->GetDowncheckTarget().size(), 2u);
  EXPECT_EQ(store.Get()->GetDowncheckTarget().count("p:h:2"), 0u);
}

TEST_F(ConfigReload, LoopReloadsWithoutWaiting) {
  WriteFile("license=a\n", kSecond);
  auto options = Options();
  // The loop reads the clock from its own thread, so an atomic takes the place of the fixture's
  // plain integer. Each call adds 3000 ms, so the reload spacing never holds a pass back. It is
  // declared before the store so that it outlives the loop that uses it.
  std::atomic<std::int64_t> now{0};
  options.now_ms = [&now] { return now += 3000; };
  options.interval = std::chrono::milliseconds(1);
  ConfigStore store(options);
  store.ReloadStep();
  store.Start();
  // The loop may catch the file truncated, or before its time is set, so the test waits for "b" to
  // turn up instead of looking once.
  WriteFile("license=b\n", kSecond + 1);
  while (store.Get()->License != "b") std::this_thread::yield();
}

}  // namespace
}  // namespace ostrel::config
