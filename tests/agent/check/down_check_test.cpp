/*
 * Runs down-check passes and single target checks, then compares the packs, dial calls and peer
 * bytes that come out. Targets travel as name:host:port text through the config parser to a dialer
 * and come back as records in at most one SMDownCheckPack per pass. In the first group the dialer,
 * the pauses and the sender are lambdas, so answers and timing are scripted; the loopback group
 * uses the real dialer against listeners on this machine. Checks may run on several threads, so
 * what the fake dialers note down is kept under a mutex.
 */
#include "agent/check/down_check.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/check/check_fixture.h"
#include "config/config_values.h"
#include "lang/pack/sm_down_check_pack.h"

namespace ostrel::check {
namespace {

using namespace std::chrono_literals;
using testing::AgentIdentity;
using testing::Snapshot;

config::Config Enabled(const std::string& targets) {
  config::Config c;
  c.DownCheckEnabled = true;
  c.DownCheckInterval = 10000;
  c.DownCheckTimeout = 10000;
  c.DownCheckConcurrent = 5;
  c.PeerPort = 10120;
  c.DownCheckTarget = config::ParseDowncheckTarget(targets);
  return c;
}

// A pass over `c` with a dialer that answers from a table; the packs sent are kept.
struct FakePass {
  std::vector<std::unique_ptr<Pack>> sent;
  // Guarded by mutex during a pass, because several checks can dial at once. Tests read it after
  // Run has returned.
  std::vector<std::string> dialed;
  std::mutex mutex;

  void Run(const config::Config& c, std::function<bool(const std::string&, int)> accepts) {
    DownCheckEnv env;
    auto snap = Snapshot(c);
    env.config = [snap] { return snap; };
    env.dial = [&, accepts](const std::string& host, int port,
                            std::chrono::milliseconds) -> Result<std::unique_ptr<platform::TcpConn>> {
      {
        std::lock_guard lock(mutex);
        dialed.push_back(host + ":" + std::to_string(port));
      }
      // Called outside the lock and possibly from several threads, so the table a test passes in
      // must not depend on unguarded state.
      if (!accepts(host, port)) return Error("connection refused");
      // An accepted connection: a real one to a listener of our own.
      static auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
      // Nobody calls Accept on this listener: the system finishes the handshake in the backlog,
      // and that is enough for the dial to succeed. Being static, it serves all passes of the
      // process, so tables that accept should stay small.
      return platform::DialTcp("127.0.0.1", listener->Port(), 1s);
    };
    env.sleep = [](std::chrono::milliseconds) {};
    env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
    env.now = [] { return std::int64_t{1'700'000'000'000}; };
    RunDownCheckPass(env);
  }
};

TEST(DownCheckPass, OnePackWithARecordPerTargetAndItsResult) {
  AgentIdentity identity;
  FakePass pass;
  pass.Run(Enabled("web:10.0.0.5:80,db:10.0.0.6:5432"),
           [](const std::string& host, int) { return host == "10.0.0.5"; });
  ASSERT_EQ(pass.sent.size(), 1u);
  auto* pack = dynamic_cast<SMDownCheckPack*>(pass.sent[0].get());
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->ver, 1);
  EXPECT_EQ(pack->Pcode, testing::kPcode);
  EXPECT_EQ(pack->Oid, testing::kOid);
  EXPECT_EQ(pack->Time, 1'700'000'000'000);
  EXPECT_EQ(pack->RecordCount, 2);
  auto records = pack->GetRecords();
  ASSERT_EQ(records.size(), 2u);
  // Checks finish in whatever order their threads run, so the records are put in name order first:
  // db, then web.
  std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(records[0], (DownCheckRec{"db", "10.0.0.6", 5432, false}));
  EXPECT_EQ(records[1], (DownCheckRec{"web", "10.0.0.5", 80, true}));
}

TEST(DownCheckPass, TargetWithoutANumberForItsPortIsLeftOut) {
  FakePass pass;
  pass.Run(Enabled("web:10.0.0.5:80,odd:10.0.0.7:http,zero:10.0.0.8:0"), [](auto&, int) { return true; });
  ASSERT_EQ(pass.sent.size(), 1u);
  auto records = dynamic_cast<SMDownCheckPack&>(*pass.sent[0]).GetRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Name, "web");
  // Three targets go in and one dial comes out, so the other two are dropped before dialing, not
  // dialed and then discarded.
  EXPECT_EQ(pass.dialed, std::vector<std::string>{"10.0.0.5:80"});
}

TEST(DownCheckPass, NothingIsSentForTooManyNoTargetsOrWhenSwitchedOff) {
  std::string many;
  for (int i = 0; i < 1025; ++i) {
    if (i) many += ',';
    many += std::to_string(i);
    many += ":10.1.";
    // Splitting the number by 250 keeps both parts valid in an address and the hosts distinct:
    // 1024 gives 4 and 24.
    many += std::to_string(i / 250);
    many += '.';
    many += std::to_string(i % 250);
    many += ":1";
  }
  config::Config off = Enabled("web:10.0.0.5:80");
  off.DownCheckEnabled = false;
  struct Case {
    const char* what;
    config::Config c;
  } cases[] = {
      {"1025 targets", Enabled(many)}, {"no targets", Enabled("")}, {"downcheck.enabled false", off}};
  for (auto& [what, c] : cases) {
    FakePass pass;
    pass.Run(c, [](auto&, int) { return true; });
    EXPECT_TRUE(pass.sent.empty()) << what;
    // An oversized list is refused whole, before the first dial, not cut down to the limit.
    EXPECT_TRUE(pass.dialed.empty()) << what;
  }
  // 1024 is still one pack.
  many = many.substr(0, many.rfind(','));
  FakePass pass;
  // Cutting at the last comma removed the entry named 1024, leaving 0 to 1023. All dials are then
  // refused, and the record count must still be 1024, as a refused target gets a record too.
  config::Config c = Enabled(many);
  ASSERT_EQ(c.DownCheckTarget.size(), 1024u);
  pass.Run(c, [](auto&, int) { return false; });
  ASSERT_EQ(pass.sent.size(), 1u);
  EXPECT_EQ(dynamic_cast<SMDownCheckPack&>(*pass.sent[0]).RecordCount, 1024);
}

TEST(DownCheckPass, PauseIsTheIntervalWhileEnabledAndTenSecondsOtherwise) {
  config::Config c = Enabled("");
  c.DownCheckInterval = 7000;
  EXPECT_EQ(DownCheckPause(c), 7000);
  c.DownCheckEnabled = false;
  EXPECT_EQ(DownCheckPause(c), 10000);
}

// With one check at a time and checks that outlast the waits, each new check waits three
// times one second and then starts anyway: at 0, 3 and 6 seconds, not after the previous
// check ended.
TEST(DownCheckPass, ConcurrencyLimitDelaysButNeverRefuses) {
  config::Config c = Enabled("a:h1:1,b:h2:2,c:h3:3");
  c.DownCheckConcurrent = 1;
  std::mutex mutex;
  std::condition_variable cv;
  std::int64_t clock_ms = 0;
  std::vector<std::int64_t> started;
  DownCheckEnv env;
  auto snap = Snapshot(c);
  env.config = [snap] { return snap; };
  // The clock moves only once every check started so far has reached the dialer (one
  // check is started before each three waits), so each start is seen at its own time.
  env.sleep = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // From 0 to 2000 ms one start is due, from 3000 to 5000 two, and at 6000 three. The 10 s limit
    // on the wait turns a missing start into a failed comparison instead of a hang.
    const std::size_t begun = static_cast<std::size_t>(clock_ms / 3000) + 1;
    cv.wait_for(lock, 10s, [&] { return started.size() >= begun; });
    clock_ms += d.count();
  };
  // Every check holds until all three have started (each would take its full 10 s).
  env.dial = [&](const std::string&, int,
                 std::chrono::milliseconds) -> Result<std::unique_ptr<platform::TcpConn>> {
    std::unique_lock lock(mutex);
    started.push_back(clock_ms);
    cv.notify_all();
    // Waiting releases the mutex, so the pass can go on sleeping and starting checks while this
    // one holds its place.
    cv.wait_for(lock, 10s, [&] { return started.size() == 3; });
    return Error("i/o timeout");
  };
  std::vector<std::unique_ptr<Pack>> sent;
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  RunDownCheckPass(env);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::int64_t>{0, 3000, 6000}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(dynamic_cast<SMDownCheckPack&>(*sent[0]).RecordCount, 3);
}

// ---- over loopback ----

TEST(DownCheckLoopback, ListeningPortIsUpAndClosedPortIsDown) {
  auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
  // A port that was free a moment ago: nobody listens there now.
  int closed = std::move(*platform::ListenTcp("127.0.0.1", 0))->Port();
  std::jthread acceptor([&] {
    auto conn = listener->Accept();
    (void)conn;
  });
  config::Config c = Enabled("up:127.0.0.1:" + std::to_string(listener->Port()) +
                             ",down:127.0.0.1:" + std::to_string(closed));
  c.DownCheckTimeout = 2000;
  std::vector<std::unique_ptr<Pack>> sent;
  DownCheckEnv env;
  auto snap = Snapshot(c);
  env.config = [snap] { return snap; };
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  RunDownCheckPass(env);
  ASSERT_EQ(sent.size(), 1u);
  auto records = dynamic_cast<SMDownCheckPack&>(*sent[0]).GetRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_EQ(r.Ok, r.Name == "up") << r.Name;
  listener->Close();
}

TEST(DownCheckLoopback, PeerThatSendsItsHelloReceivesOurs) {
  AgentIdentity identity;
  auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
  Bytes received;
  std::jthread peer([&] {
    auto conn = listener->Accept();
    ASSERT_TRUE(conn);
    Bytes hello(12, 0x55);
    ASSERT_FALSE(NetWriteHelper(**conn).WriteBytes(hello, 5s));
    received = testing::ReadExactly(**conn, 12);
    (*conn)->Close();
  });
  const int port = listener->Port();
  // The target port and the last argument are the same value, as in the silent-peer test; in both,
  // the check goes on past the connect to talk to the peer.
  EXPECT_TRUE(CheckTarget(platform::DialTcp, "127.0.0.1", port, 5s, port));
  // received is written by the peer thread without a lock, so it may be read only after the join.
  peer.join();
  EXPECT_EQ(received, testing::ExpectedHello());
}

TEST(DownCheckLoopback, SilentPeerIsCutAtTheTimeOutAndStillCountsAsUp) {
  auto listener = std::move(*platform::ListenTcp("127.0.0.1", 0));
  // Declared outside the thread so that the connection stays open after the thread has returned.
  // If it closed, the check would see the end of the stream and return before its time-out.
  std::unique_ptr<platform::TcpConn> held;
  std::jthread peer([&] {
    if (auto conn = listener->Accept()) held = std::move(*conn);  // accepts and never says a word
  });
  const int port = listener->Port();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CheckTarget(platform::DialTcp, "127.0.0.1", port, 300ms, port));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  peer.join();
}

}  // namespace
}  // namespace ostrel::check
