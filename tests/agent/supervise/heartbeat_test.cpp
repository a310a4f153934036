/*
 * Checks the heartbeat a child sends to its supervisor, from the bytes of one message through
 * decoder and sender to the socket that carries it, and the watch that ends a process once its
 * parent changes. The sender and socket tests use real sockets in temporary directories, but
 * pauses are callbacks that record or count and return at once. In the sender tests callbacks also
 * move the scene on by creating or dropping the listener, so the order of the sender's calls
 * decides when the supervisor appears. The parent watch runs on a scripted list of parent ids.
 */
#include "agent/supervise/heartbeat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "agent/supervise/keep_alive_sender.h"
#include "agent/supervise/parent_watch.h"
#include "io/data_input.h"
#include "io/net_helpers.h"
#include "lang/value/map_value.h"
#include "platform/file_change_watch.h"
#include "platform/heartbeat_pipe.h"
#include "util/blocking_queue.h"
#include "util/temp_dir.h"

namespace ostrel::supervise {
namespace {

TEST(Heartbeat, MessageBytes) {
  // Two magic bytes and a four-byte length, high byte first, come before the body. The 13 counts
  // the body alone, from the first 1 to the K.
  const Bytes ok = {0x5B, 0x9B, 0, 0, 0, 13, 1, 1, 6, 'H', 'e', 'a', 'l', 't', 'h', 50, 2, 'O', 'K'};
  EXPECT_EQ(HeartbeatMessage(true), ok);
  Bytes problem = HeartbeatMessage(false);
  // PROBLEM has five letters more than OK, so the body grows from 13 to 18 bytes behind the same
  // six header bytes.
  ASSERT_EQ(problem.size(), 6u + 18u);
  EXPECT_EQ(problem[5], 18);
  DataInputX in(problem.data() + 6, problem.size() - 6);
  MapValue body;
  body.Read(in);
  EXPECT_EQ(body.GetString("Health"), "PROBLEM");
}

TEST(Heartbeat, DecodesWhatTheChildSends) {
  for (bool healthy : {true, false}) {
    auto health = DecodeHeartbeat(HeartbeatMessage(healthy));
    ASSERT_TRUE(health.Ok()) << health.Err().Message();
    EXPECT_EQ(*health, healthy ? "OK" : "PROBLEM");
  }
}

// Whatever opens the pipe may write anything: each of these is refused or yields no
// health text, without reading past the bytes given.
TEST(Heartbeat, HostileMessagesGiveAnErrorOrNoHealth) {
  const Bytes ok = HeartbeatMessage(true);
  // Changes one byte in a copy of the good message. Index 0 is in the magic, 9 is the H of the key
  // and 15 is the type byte of the value.
  auto with = [&](std::size_t at, std::uint8_t b) {
    Bytes m = ok;
    m[at] = b;
    return m;
  };
  struct Case {
    const char* name;
    Bytes message;
    // True when decoding must return an error; false when it must succeed but give a text other
    // than OK.
    bool error;
  };
  // In the length cases, 0x80 in the top byte sets the sign bit, 0x0801 is 2049 and so one over
  // the limit, and dropping the last byte leaves 12 bytes where the header promises 13.
  const Case cases[] = {
      {"empty", {}, true},
      {"magic only", {0x5B, 0x9B}, true},
      {"wrong magic", with(0, 0x5C), true},
      {"negative length", {0x5B, 0x9B, 0x80, 0, 0, 0}, true},
      {"length over 2048", {0x5B, 0x9B, 0, 0, 0x08, 0x01}, true},
      {"body shorter than its length", Bytes(ok.begin(), ok.end() - 1), true},
      {"unknown value type", with(15, 0xEE), false},
      {"health is a number", with(15, 3), false},
      {"another key", with(9, 'h'), false},
      // Found by heartbeat_fuzz: a long-form text length reads megabytes of zeros past the body.
      {"text longer than the body",
       {0x5B, 0x9B, 0,   0,   0,   18, 1, 1, 6, 'H', 'e', 'a', 'l', 't', 'h',
        50,   0xFF, 'R', 'O', 'b', 0,  0, 0, 0, 0,   0,   'B', 0,   0,   0},
       false},
      {"zero entries", {0x5B, 0x9B, 0, 0, 0, 1, 0}, false},
  };
  for (const auto& c : cases) {
    auto health = DecodeHeartbeat(c.message);
    EXPECT_EQ(!health.Ok(), c.error) << c.name;
    if (health.Ok()) {
      // A damaged message that decodes must still not pass for a healthy child.
      EXPECT_NE(*health, "OK") << c.name;
      // Text longer than the whole message could only have come from beyond its bytes.
      EXPECT_LE(health->size(), c.message.size()) << c.name;
    } else {
      EXPECT_NE(health.Err().Message().find("KeepAlive protocol error"), std::string::npos) << c.name;
    }
  }
}

// Reads one heartbeat the way the supervisor does; the "Health" text, or empty.
std::string ReadHeartbeat(platform::TcpConn& conn) {
  NetReadHelper reader(conn);
  auto magic = reader.ReadShort();
  // A failed read, a wrong magic and an oversized body all give the empty text, which matches
  // neither verdict.
  if (!magic || *magic != kHeartbeatMagic) return "";
  auto body = reader.ReadIntBytesLimit(kMaxHeartbeatBody);
  if (!body) return "";
  DataInputX in(*body);
  MapValue m;
  m.Read(in);
  return m.GetString("Health");
}

TEST(KeepAliveSender, DialsEvery3sUntilTheSupervisorListensThenSendsEvery60s) {
  ostrel::testing::TempDir dir;
  const std::string path = dir.File("run/pipe");  // the listener makes its private directory
  std::vector<std::chrono::milliseconds> sleeps;
  // Hands the listener from the sender's thread to the test, which blocks in Take until the second
  // pause has created it.
  BlockingQueue<std::unique_ptr<platform::HeartbeatListener>> appeared(1);
  std::atomic<int> verdicts{0};

  KeepAliveSenderDeps deps;
  deps.dial = [&] { return platform::DialHeartbeatPipe(path, kPipeBusyWait); };
  // The increment yields the old count, so the first call sees 0 and reports healthy, and later
  // calls do not.
  deps.healthy = [&] { return verdicts++ == 0; };  // OK first, then PROBLEM
  deps.sleep = [&](std::chrono::milliseconds ms) {
    sleeps.push_back(ms);
    // Runs on the sender's thread inside the second pause, so two dials fail and the third finds
    // the listener.
    if (sleeps.size() == 2)
      appeared.Put(std::move(*platform::ListenHeartbeatPipe(path)));  // the supervisor appears
  };

  std::jthread sender([&] { KeepAliveSenderPass(deps); });
  auto listener = appeared.Take();
  auto peer = listener->Accept();
  ASSERT_TRUE(peer.Ok()) << peer.Err().Message();
  EXPECT_EQ(peer->ProcessId, ::getpid());
  EXPECT_EQ(ReadHeartbeat(*peer->Conn), "OK");
  EXPECT_EQ(ReadHeartbeat(*peer->Conn), "PROBLEM");
  peer->Conn->Close();  // the supervisor drops the child: its next write fails
  // The sender's thread appends to sleeps without a lock, so the list may be read only after the
  // join.
  sender.join();

  // Two dial pauses, at least one heartbeat pause and the pause after the failed write. The exact
  // count stays open, since a write may still succeed before the close is noticed.
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], kDialRetryPause);
  EXPECT_EQ(sleeps[1], kDialRetryPause);
  for (std::size_t i = 2; i + 1 < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], kHeartbeatPause);
  EXPECT_EQ(sleeps.back(), kWriteFailPause);
}

// A foreground agent that no supervisor started finds no pipe: after each failed dial
// and its pause it sleeps until the pipe's file appears, and then connects at once.
TEST(KeepAliveSender, WhileThePipeIsMissingSleepsUntilItAppears) {
  ostrel::testing::TempDir dir;
  std::filesystem::create_directory(dir.File("run"));
  // The listener refuses a directory that others may enter, so this one is closed to them before
  // it is used.
  std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
  const std::string path = dir.File("run/pipe");
  platform::FileChangeWatch watch;
  std::vector<std::string> steps;
  std::unique_ptr<platform::HeartbeatListener> listener;

  KeepAliveSenderDeps deps;
  deps.watch_missing_pipe = [&] {
    steps.push_back("arm");
    // Arming comes before the check, so a pipe created between the two still counts as a change.
    // The result is true only if the watch is set and the file is missing.
    return watch.Watch(path) && !std::filesystem::exists(path);
  };
  deps.dial = [&] {
    auto dialed = platform::DialHeartbeatPipe(path, kPipeBusyWait);
    steps.push_back(dialed ? "dialed" : "no pipe");
    return dialed;
  };
  deps.healthy = [] { return true; };
  deps.sleep = [&](std::chrono::milliseconds ms) {
    steps.push_back("sleep " + std::to_string(ms.count()));
    // Nothing accepts in this test: the connection waits in the listener's queue, so dropping the
    // listener is enough to cut it.
    if (ms == kHeartbeatPause) listener.reset();  // the supervisor goes: the next write fails
  };
  deps.wait_for_pipe = [&] {
    // The pipe appears before the wait begins, so the wait succeeds only if the watch has kept the
    // change since it was armed. A lost change would show as "timed out" after 30 s.
    listener = std::move(*platform::ListenHeartbeatPipe(path));  // the supervisor appears
    const auto outcome = watch.WaitForChange(std::stop_token(), std::chrono::seconds(30));
    steps.push_back(outcome == platform::FileChangeWatch::Outcome::kChanged ? "woken by the pipe"
                                                                            : "timed out");
  };

  KeepAliveSenderPass(deps);
  const std::vector<std::string> expected = {"arm", "no pipe", "sleep 3000", "woken by the pipe",
                                             "arm", "dialed",  "sleep 60000"};
  // Only the start is compared, because the number of heartbeats before the write fails may vary;
  // the last step must be the pause after that failure.
  ASSERT_GE(steps.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected.size()), expected);
  EXPECT_EQ(steps.back(), "sleep 10000");
}

TEST(ParentWatch, EndsTheProcessWithStatus0WhenTheParentChanges) {
  // The constructor takes the first entry and each Pass the next one, so the failed lookup falls
  // to the constructor and the change to 1 to the third pass.
  std::vector<Result<int>> readings = {Result<int>(Error("snapshot failed")), 40, 40, 1};
  std::size_t next = 0;
  std::vector<int> exits;
  int pauses = 0;
  ParentWatchDeps deps;
  deps.parent_pid = [&] { return readings[std::min(next++, readings.size() - 1)]; };
  deps.sleep = [&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms, kParentWatchPause);
    ++pauses;
  };
  // The fake returns instead of ending the process, so the pass comes back and its result can be
  // checked.
  deps.exit_process = [&](int status) { exits.push_back(status); };

  ParentWatch watch(deps);
  EXPECT_FALSE(watch.FirstParent().has_value());  // the failed lookup is not a reading
  EXPECT_FALSE(watch.Pass());                     // 40 becomes the first reading
  EXPECT_EQ(watch.FirstParent(), std::optional<int>(40));
  EXPECT_FALSE(watch.Pass());
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(watch.Pass());  // handed to init
  EXPECT_EQ(exits, std::vector<int>{0});
  // Three passes make two pauses: the one that finds the new parent ends without pausing.
  EXPECT_EQ(pauses, 2);
}

TEST(ParentWatch, WaitsOnTheFirstParentAndPausesOnlyWhereItCannot) {
  for (bool can_wait : {true, false}) {
    std::vector<Result<int>> readings = {40, 40, 40, 1};
    std::size_t next = 0;
    std::vector<int> waited_on, exits;
    int pauses = 0;
    ParentWatchDeps deps;
    deps.parent_pid = [&] { return readings[std::min(next++, readings.size() - 1)]; };
    deps.wait_exit = [&](int pid, std::chrono::milliseconds max) {
      EXPECT_EQ(max, kParentExitWait);
      waited_on.push_back(pid);
      // True says that waiting works here, not that the parent is gone; the parent id read by the
      // next pass decides that.
      return can_wait;
    };
    deps.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    deps.exit_process = [&](int status) { exits.push_back(status); };
    ParentWatch watch(deps);
    EXPECT_FALSE(watch.Pass());
    EXPECT_FALSE(watch.Pass());
    EXPECT_TRUE(watch.Pass());
    // The wait is tried on each pass that goes on, even after it has failed once, and on the first
    // parent's id.
    EXPECT_EQ(waited_on, (std::vector<int>{40, 40})) << can_wait;
    EXPECT_EQ(pauses, can_wait ? 0 : 2);
    EXPECT_EQ(exits, std::vector<int>{0});
  }
}

TEST(HeartbeatPipe, ListenerRefusesToReplaceAFileThatIsNotASocket) {
  ostrel::testing::TempDir dir;
  // Closes the directory to others first, so that the refusal below is due to the plain file and
  // not to the directory's permissions.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ostrel::testing::WriteFile(dir.File("pipe"), "data");
  EXPECT_FALSE(platform::ListenHeartbeatPipe(dir.File("pipe")).Ok());
  EXPECT_EQ(ostrel::testing::ReadFile(dir.File("pipe")), "data");
  auto listener = platform::ListenHeartbeatPipe(dir.File("sock"));
  ASSERT_TRUE(listener.Ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("sock").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A socket a live listener answers on is never replaced: the second listener is refused
// and the first still serves.
TEST(HeartbeatPipe, ASecondListenerOnALiveSocketIsRefused) {
  ostrel::testing::TempDir dir;
  const std::string path = dir.File("run/pipe");
  auto first = platform::ListenHeartbeatPipe(path);
  ASSERT_TRUE(first.Ok()) << first.Err().Message();
  auto second = platform::ListenHeartbeatPipe(path);
  ASSERT_FALSE(second.Ok());
  EXPECT_NE(second.Err().Message().find("another supervisor listens there"), std::string::npos)
      << second.Err().Message();
  // Dialling the same path after the refusal shows that the second attempt left the first socket
  // in place.
  auto dialed = platform::DialHeartbeatPipe(path, kPipeBusyWait);
  ASSERT_TRUE(dialed.Ok()) << dialed.Err().Message();
  // Dial and Accept can follow each other on one thread, because the finished connection waits in
  // the listener's queue.
  auto peer = (*first)->Accept();
  ASSERT_TRUE(peer.Ok()) << peer.Err().Message();
  EXPECT_EQ(peer->ProcessId, ::getpid());
}

TEST(HeartbeatPipe, SocketLivesInADirectoryOnlyTheUserCanEnter) {
  ostrel::testing::TempDir dir;
  // Opened to everyone on purpose: the run directory made inside must still get 0700, and the
  // outer one must be refused as the socket's own directory.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto made = platform::ListenHeartbeatPipe(dir.File("run/sock"));
  ASSERT_TRUE(made.Ok()) << made.Err().Message();
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A directory others may enter could let them replace the socket: refused, with the fix.
  auto open = platform::ListenHeartbeatPipe(dir.File("sock"));
  ASSERT_FALSE(open.Ok());
  EXPECT_NE(open.Err().Message().find("chmod 700 " + dir.path().string()), std::string::npos)
      << open.Err().Message();
  // The refusal must leave no socket file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("sock")));
}

}  // namespace
}  // namespace ostrel::supervise
