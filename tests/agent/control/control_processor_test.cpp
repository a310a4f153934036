/*
 * Sends requests to a ControlProcessor and checks the reply pack, the configuration file or the
 * callbacks it triggers. Most commands answer with the request pack itself, its number moved from
 * Request to Response; others send nothing by design, or because a value had the wrong kind.
 * Requests run on the test's own thread, and a configuration change reaches the store only after a
 * reload. The test for overlapping peer lists builds its own processor, as its callback has to
 * call back into it.
 */
#include "agent/control/control_processor.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/control/control_fixture.h"
#include "lang/value/values.h"

namespace ostrel::control::testing {
namespace {

using ControlProcessorTest = ControlTest;

TEST_F(ControlProcessorTest, ConfigurationReplyMovesTheRequestNumberAndNamesThisAgent) {
  WriteConfig("license=abc\nostrel.server.host=10.0.0.1\nzeta=1\nalpha=two words\n");
  auto request = Request(cmd::kConfigRead, 77);
  // Set on the request to show that this field comes back unchanged, while Pcode and Oid are
  // filled in with the agent's own.
  request->Okind = 5;
  auto reply = Reply(std::move(request));
  EXPECT_EQ(reply->Id, cmd::kConfigRead);
  EXPECT_EQ(reply->Request, 0);
  EXPECT_EQ(reply->Response, 77);
  EXPECT_EQ(reply->Pcode, kPcode);
  EXPECT_EQ(reply->Oid, kOid);
  EXPECT_EQ(reply->Okind, 5);
  std::vector<std::string> keys;
  for (const auto& e : reply->table) keys.push_back(e.key);
  // Comparing the whole list shows two things: the keys keep the order of the file, with zeta
  // before alpha, and nothing that is not in the file is added.
  EXPECT_EQ(keys, (std::vector<std::string>{"license", "ostrel.server.host", "zeta", "alpha"}));
  EXPECT_EQ(reply->GetString("alpha"), "two words");
  EXPECT_EQ(reply->GetString("zeta"), "1");
}

TEST_F(ControlProcessorTest, RequestNumberZeroKeepsTheResponseAsItCame) {
  auto request = Request(cmd::kThreadList, 0);
  // With request number 0 there is nothing to move, so a Response already present must not be
  // overwritten by the 0.
  request->Response = 5;
  auto reply = Reply(std::move(request));
  EXPECT_EQ(reply->Request, 0);
  EXPECT_EQ(reply->Response, 5);
}

TEST_F(ControlProcessorTest, KeepAliveAndUnknownIdsGetNoReplyAndTheNextRequestIsAnswered) {
  for (std::int32_t id : {cmd::kKeepAlive, 99, 0, -1, 35}) {
    EXPECT_TRUE(Process(Request(id)).empty()) << id;
  }
  // The same processor has seen all of the ids above and must still answer a known one.
  EXPECT_EQ(Process(Request(cmd::kThreadList)).size(), 1u);
}

TEST_F(ControlProcessorTest, ThreadListHoldsFourEmptyLists) {
  auto reply = Reply(Request(cmd::kThreadList));
  auto threads = reply->GetMap("thread_list");
  ASSERT_TRUE(threads);
  // The four lists have to be present even though they are empty; a reply without them would fail.
  EXPECT_EQ(threads->Size(), 4);
  for (const char* name : {"id", "name", "cpu", "stat"}) {
    auto list = threads->GetList(name);
    ASSERT_TRUE(list) << name;
    EXPECT_EQ(list->Size(), 0);
  }
}

TEST_F(ControlProcessorTest, EnvironmentValueIsEverythingAfterTheFirstEqualsSign) {
  ::setenv("OSTREL_CONTROL_TEST_A", "b=c", 1);
  ::setenv("OSTREL_CONTROL_TEST_EMPTY", "", 1);
  auto reply = Reply(Request(cmd::kEnvironment));
  ::unsetenv("OSTREL_CONTROL_TEST_A");
  ::unsetenv("OSTREL_CONTROL_TEST_EMPTY");
  auto env = reply->GetMap("env");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->GetString("OSTREL_CONTROL_TEST_A"), "b=c");
  // Asks for the key itself, since a variable set to an empty text must still be listed.
  EXPECT_TRUE(env->ContainsKey("OSTREL_CONTROL_TEST_EMPTY"));
  EXPECT_EQ(env->GetString("PATH"), std::getenv("PATH"));
}

TEST_F(ControlProcessorTest, ReleaseMemoryReportsFourSixtyFourBitFigures) {
  auto reply = Reply(Request(cmd::kReleaseMemory));
  auto gc = reply->GetMap("gc");
  ASSERT_TRUE(gc);
  for (const char* key : {"before-u", "before-t", "after-u", "after-t"}) {
    auto v = ValueAs<LongValue>(gc->Get(key));
    ASSERT_TRUE(v) << key;
    EXPECT_GE(v->Val, 0) << key;
  }
  // The total before the release cannot be 0 in a running process, whereas the other figures are
  // only held to not being negative.
  EXPECT_GT(ValueAs<LongValue>(gc->Get("before-t"))->Val, 0);
}

TEST_F(ControlProcessorTest, ConfigurationChangeRewritesTheFileAndTheReloadTakesIt) {
  auto request = Request(cmd::kConfigWrite);
  auto changes = std::make_shared<MapValue>();
  changes->PutString("downcheck.enabled", "true");
  changes->PutString("execution.cache.timeout", "5");
  // A value that is not text is written as empty: the file gets "not.text=", not "not.text=7".
  changes->PutLong("not.text", 7);
  request->PutMap("config", changes);
  auto reply = Reply(std::move(request));
  EXPECT_EQ(reply->Response, 77);
  EXPECT_TRUE(reply->GetMap("config"));  // the request comes back as it was

  std::string text = ReadFile(ConfPath());
  EXPECT_NE(text.find("downcheck.enabled=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not.text=\n"), std::string::npos) << text;
  // A key that the request does not mention keeps its line.
  EXPECT_NE(text.find("sample_type=full\n"), std::string::npos) << text;
  // The command changes only the file. The store is asked after this reload, where 5 is read back
  // as a number.
  Reload();
  EXPECT_TRUE(store_->Get()->DownCheckEnabled);
  EXPECT_EQ(store_->Get()->ExecutionScriptCacheTimeout, 5);
}

TEST_F(ControlProcessorTest, ConfigurationChangeNeverWritesLinesThatBreakTheFile) {
  auto request = Request(cmd::kConfigWrite);
  auto changes = std::make_shared<MapValue>();
  // Written as it stands, this value would end the tags line and put a second setting,
  // log.allow.script, on a line of its own.
  changes->PutString("tags", "a\nlog.allow.script=/bin/sh");
  changes->PutString("bad\rkey", "1");
  // An equals sign inside a key would shift the split: "x=y=1" reads back as key x with the value
  // "y=1".
  changes->PutString("x=y", "1");
  // An entry that can be written must still arrive although others in the same request are left
  // out.
  changes->PutString("good", "yes");
  request->PutMap("config", changes);
  EXPECT_EQ(Process(std::move(request)).size(), 1u);
  std::string text = ReadFile(ConfPath());
  EXPECT_EQ(text.find("log.allow.script"), std::string::npos) << text;
  EXPECT_EQ(text.find("bad"), std::string::npos) << text;
  EXPECT_EQ(text.find("x=y"), std::string::npos) << text;
  EXPECT_NE(text.find("good=yes"), std::string::npos) << text;
}

TEST_F(ControlProcessorTest, ConfigurationChangeWithoutConfigWritesNothingButAcknowledges) {
  // The text is compared as a whole, so even a rewrite with the same keys in another form would
  // show.
  const std::string before = ReadFile(ConfPath());
  EXPECT_EQ(Process(Request(cmd::kConfigWrite)).size(), 1u);
  EXPECT_EQ(ReadFile(ConfPath()), before);
}

// A request value of an unexpected kind faults inside its command: no reply, and the
// processor answers the next request.
TEST_F(ControlProcessorTest, ValueOfTheWrongKindSendsNoReplyAndTheNextRequestIsAnswered) {
  const std::string before = ReadFile(ConfPath());
  auto config_as_text = Request(cmd::kConfigWrite);
  config_as_text->PutString("config", "downcheck.enabled=true");
  EXPECT_TRUE(Process(std::move(config_as_text)).empty());
  EXPECT_EQ(ReadFile(ConfPath()), before);

  auto peers_as_list = Request(cmd::kPeerList);
  peers_as_list->Put("peers", std::make_shared<ListValue>());
  EXPECT_TRUE(Process(std::move(peers_as_list)).empty());
  // The fault comes before any task is started, so no update runs with a list in place of a map.
  EXPECT_EQ(tasks_started_, 0);

  auto reply = Reply(Request(cmd::kConfigRead, 78));
  EXPECT_EQ(reply->Response, 78);
}

// The lists may well be empty, depending on the machine, so only their presence is checked.
TEST_F(ControlProcessorTest, NetstatRepliesWithTheListing) {
  auto reply = Reply(Request(cmd::kNetStat));
  auto netstat = reply->GetMap("netstat");
  ASSERT_TRUE(netstat);
  ASSERT_TRUE(netstat->GetList("listen"));
  ASSERT_TRUE(netstat->GetList("outer"));
}

TEST_F(ControlProcessorTest, PeerListStartsTheUpdateOnItsOwnTaskAndSendsNothing) {
  auto request = Request(cmd::kPeerList);
  auto peers = std::make_shared<MapValue>();
  peers->NewList("12345")->AddString("10.0.0.8:10120");
  request->PutMap("peers", peers);
  EXPECT_TRUE(Process(std::move(request)).empty());
  // The fixture runs tasks inline, so the update has already happened here.
  ASSERT_EQ(tasks_started_, 1);
  ASSERT_EQ(peer_updates_.size(), 1u);
  ASSERT_TRUE(peer_updates_[0]);
  EXPECT_EQ(peer_updates_[0]->GetList("12345")->GetString(0), "10.0.0.8:10120");

  // Without peers the update gets none.
  EXPECT_TRUE(Process(Request(cmd::kPeerList)).empty());
  ASSERT_EQ(peer_updates_.size(), 2u);
  // The callback gets a null pointer, not an empty map, and has to allow for it.
  EXPECT_FALSE(peer_updates_[1]);
}

// Requests that come while a greeting pass runs do not start passes of their own: the
// newest waits and runs after it, the ones it replaced never.
TEST_F(ControlProcessorTest, PeerListRunsOnePassAtATimeAndTheNewestWaitingListWins) {
  std::vector<std::string> updates;
  int started = 0;
  // Declared before the callbacks so that they can capture it by reference; it is filled in
  // further down, before the first request calls them.
  std::unique_ptr<ControlProcessor> processor;
  auto request = [](const std::string& id) {
    auto r = std::make_unique<ParamPack>();
    r->Id = cmd::kPeerList;
    auto peers = std::make_shared<MapValue>();
    peers->NewList(id)->AddString("10.0.0.8:10120");
    r->PutMap("peers", peers);
    return r;
  };
  ControlOptions c;
  c.config = Access();
  c.remote = remote_.get();
  c.update_peers = [&](std::shared_ptr<MapValue> peers) {
    std::string id;
    // Each request here carries a map with a single entry, whose key serves as the name of the
    // pass.
    for (const auto& entry : peers->table) id = entry.key;
    updates.push_back(id);
    if (id == "1") {  // two more requests while the first pass runs
      // These calls come from inside the running pass. List 2 is set aside, then list 3 takes its
      // place, and both calls return without starting a task.
      processor->Process(request("2"));
      processor->Process(request("3"));
    }
  };
  c.start_task = [&](std::function<void()> work) {
    ++started;
    work();
  };
  processor = std::make_unique<ControlProcessor>(c);
  processor->Process(request("1"));
  // The waiting list is handled by the task that is already running, so the count stays at 1
  // although two passes were made.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(updates, (std::vector<std::string>{"1", "3"}));
  processor->Process(request("4"));  // idle again: a new pass
  EXPECT_EQ(started, 2);
  EXPECT_EQ(updates, (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(ControlProcessorTest, PeerListIsIgnoredForBasicSamples) {
  // The request below does carry a peers map, so it is the sample type alone that keeps the task
  // from starting.
  WriteConfig("license=abc\nsample_type=basic\n");
  auto request = Request(cmd::kPeerList);
  request->PutMap("peers", std::make_shared<MapValue>());
  EXPECT_TRUE(Process(std::move(request)).empty());
  EXPECT_EQ(tasks_started_, 0);
}

TEST_F(ControlProcessorTest, RemoteCommandOtherThanListOrExecRepliesWithoutResult) {
  // The command must equal a known word in full. "list; touch /tmp/ostrel-x" starts with list but
  // is not treated as list, and the reply still comes, only without "result".
  for (const char* command : {"list; touch /tmp/ostrel-x", "exec|id", "$(id)", ""}) {
    auto request = Request(cmd::kRemoteCmd);
    request->PutString("cmd", command);
    auto reply = Reply(std::move(request));
    EXPECT_FALSE(reply->table.ContainsKey("result")) << command;
  }
}

}  // namespace
}  // namespace ostrel::control::testing
