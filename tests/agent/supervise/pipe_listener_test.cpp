// The supervisor's pipe reader and listener over the real heartbeat pipe.
#include "agent/supervise/pipe_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "agent/supervise/heartbeat.h"
#include "io/data_output.h"
#include "io/net_helpers.h"
#include "lang/value/map_value.h"
#include "util/log_capture.h"

namespace ostrel::supervise {
namespace {

using namespace std::chrono_literals;

// Sends heartbeat frames from the child's end of a real pipe and checks what the supervisor's side
// makes of them. PipePair opens both ends in this process; a test writes to one, runs KeepAlive or
// ServeConnection on the other, then looks at the health queue and the captured log. The queues
// have capacity 0, so a value waits until it is taken: the reader gets its own thread where a
// value is expected and runs inline where none is. StandInChild only supplies the process id that
// ServeConnection compares with the peer's.
class StandInChild final : public platform::ChildProcess {
 public:
  explicit StandInChild(int pid) : pid_(pid) {}
  int ProcessId() const override { return pid_; }
  void Kill() override {}
  bool HasEnded() override { return false; }
  void Wait() override {}
  void AwaitEnd() override {}
  std::string EndText() const override { return ""; }

 private:
  int pid_;
};

// The current child is the process with this id.
void MakeCurrent(CurrentChild& current, int pid) {
  // Start is given a factory and not a finished process; naming the base pointer type lets the
  // Result be built from it.
  auto started = current.Start([pid]() -> Result<std::unique_ptr<platform::ChildProcess>> {
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<StandInChild>(pid));
  });
  ASSERT_TRUE(started.Ok());
}

// One connection over the pipe: what the test writes as the child, read by the supervisor.
class PipePair {
 public:
  // The order matters on this single thread: the pipe must be listening before the dial, and
  // Accept then picks up the connection that the dial has already made.
  PipePair() {
    auto l = platform::ListenHeartbeatPipe(dir_.File("run/pipe"));
    EXPECT_TRUE(l.Ok()) << l.Err().Message();
    listener_ = std::move(*l);
    auto c = platform::DialHeartbeatPipe(dir_.File("run/pipe"), 10ms);
    EXPECT_TRUE(c.Ok()) << c.Err().Message();
    child_ = std::move(*c);
    auto p = listener_->Accept();
    EXPECT_TRUE(p.Ok()) << p.Err().Message();
    peer_ = std::move(*p);
  }
  // An Error tests true on failure, so ASSERT_FALSE means the write succeeded. The bytes stay in
  // the pipe until somebody reads, which lets a test send everything before its reader starts.
  void Send(const Bytes& bytes) { ASSERT_FALSE(NetWriteHelper(*child_).WriteBytes(bytes, 1s)); }
  platform::HeartbeatPeer& peer() { return peer_; }
  platform::TcpConn& child() { return *child_; }

 private:
  // Declared first and so destroyed last, after the peer, the child's end and the listener that
  // use the path inside it.
  ostrel::testing::TempDir dir_;
  std::unique_ptr<platform::HeartbeatListener> listener_;
  std::unique_ptr<platform::TcpConn> child_;
  platform::HeartbeatPeer peer_;
};

// Builds a frame as the reader expects it: a two-byte magic, a four-byte length, then the body. A
// body of 3 bytes gives 9 bytes in all. The length is always the true one, so cases with a wrong
// length spell out their bytes.
Bytes Frame(std::int16_t magic, const Bytes& body) {
  DataOutputX out;
  out.WriteShort(magic);
  out.WriteIntBytes(body);
  return std::move(out).ToByteArray();
}

TEST(KeepAlive, OkWaitsForTheWatchThenProblemEndsTheReader) {
  ostrel::testing::LogCapture log;
  PipePair pipe;
  HealthQueue health(0);
  pipe.Send(HeartbeatMessage(true));
  pipe.Send(HeartbeatMessage(true));
  pipe.Send(HeartbeatMessage(false));
  std::atomic<bool> returned{false};
  std::jthread reader([&] {
    KeepAlive(*pipe.peer().Conn, health);
    returned = true;
  });
  // Gives the reader time to reach its first put. All three messages are already in the pipe, so a
  // size of 1 shows that it stopped there and did not read ahead.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(health.Size(), 1u);  // the first value waits for the watch
  EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(true));
  EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(true));
  EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(false));
  // The child's end is still open, so the reader can finish only because of the false value, not
  // because the input ended. The closed connection and the log line are checked after the join,
  // when the reader has done its last work.
  reader.join();
  EXPECT_TRUE(pipe.peer().Conn->IsClosed());
  EXPECT_NE(log.Text().find("[ostrel.keepAlive step -3  PROBLEM]"), std::string::npos);
}

TEST(KeepAlive, MalformedHeartbeatsEndTheReaderWithoutAHealthValue) {
  // A valid body, so that in the bad magic case the magic is the only thing wrong.
  MapValue health_ok;
  health_ok.PutString("Health", "OK");
  DataOutputX ok_body;
  health_ok.Write(ok_body);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error_line;
    const char* debug_line;
  };
  // 2049 is one byte over the limit. Four 0xff bytes read as a signed length are -1, which is
  // refused with the same message as a body that is too long. The last case announces 20 bytes and
  // delivers one. A null debug line is not checked.
  const Case cases[] = {
      {"bad magic", Frame(0x1234, ok_body.Buffer()), "[Error]  [KeepAlive protocol error:]", nullptr},
      {"body over 2048 bytes", Frame(kHeartbeatMagic, Bytes(2049, 0)),
       "[Error]  [KeepAlive protocol error: ReadIntBytesLimit max reached ]",
       "[KeepAlive protocol readbody error: ReadIntBytesLimit max reached ]"},
      {"negative length", Bytes{0x5B, 0x9B, 0xff, 0xff, 0xff, 0xff},
       "[Error]  [KeepAlive protocol error: ReadIntBytesLimit max reached ]", nullptr},
      {"cut in the magic", Bytes{0x5B}, "[Error]  [KeepAlive protocol error: EOF]", nullptr},
      {"cut in the body", Bytes{0x5B, 0x9B, 0, 0, 0, 20, 1}, "[Error]  [KeepAlive protocol error: EOF]",
       "[KeepAlive protocol readbody error: EOF]"},
  };
  for (const Case& c : cases) {
    ostrel::testing::LogCapture log;
    PipePair pipe;
    HealthQueue health(0);
    pipe.Send(c.bytes);
    // What was written can still be read after the close; the cut frames then meet the end of
    // input instead of waiting for more bytes.
    pipe.child().Close();
    KeepAlive(*pipe.peer().Conn, health);  // returns without anyone taking a value
    EXPECT_EQ(health.Size(), 0u) << c.name;
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.error_line), std::string::npos) << c.name << "\n" << text;
    if (c.debug_line) {
      EXPECT_NE(text.find(c.debug_line), std::string::npos) << c.name << "\n" << text;
    }
  }
}

// The frame itself is sound here, so a value does reach the queue, and it is false. Broken
// framing, by contrast, ends the reader with no value at all.
TEST(KeepAlive, ABodyWithoutHealthCountsAsAProblem) {
  PipePair pipe;
  HealthQueue health(0);
  MapValue other;
  other.PutLong("Health", 1);  // not a text
  DataOutputX body;
  other.Write(body);
  pipe.Send(Frame(kHeartbeatMagic, body.Buffer()));
  // Declared last, so it is joined before the queue and the pipe it refers to are destroyed.
  std::jthread reader([&] { KeepAlive(*pipe.peer().Conn, health); });
  EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(false));
}

// The reader decodes what it read as the fuzzed decoder does: "OK" followed by an entry
// cut short is no heartbeat the child could have sent.
TEST(KeepAlive, ABodyCutShortCountsAsAProblem) {
  PipePair pipe;
  HealthQueue health(0);
  MapValue map;
  map.PutString("Health", "OK");
  map.PutString("pad", "xxxxxxxx");
  DataOutputX body;
  map.Write(body);
  // Frame writes the length of the shortened body, so reading it succeeds and only decoding the
  // map runs out of bytes.
  Bytes cut(body.Buffer().begin(), body.Buffer().end() - 4);
  pipe.Send(Frame(kHeartbeatMagic, cut));
  std::jthread reader([&] { KeepAlive(*pipe.peer().Conn, health); });
  EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(false));
}

TEST(ServeConnection, OnlyTheCurrentChildReachesTheHealthQueue) {
  ostrel::testing::LogCapture log;
  HealthQueue health(0);
  CurrentChild current;
  {
    PipePair forged;  // this process is not the child
    // Both ends of the pipe belong to this process, so the peer's id is getpid(); any other id for
    // the current child makes the connection a foreign one.
    MakeCurrent(current, ::getpid() + 1);
    forged.Send(HeartbeatMessage(false));
    ServeConnection(forged.peer(), current, health);
    EXPECT_TRUE(forged.peer().Conn->IsClosed());
    EXPECT_EQ(health.Size(), 0u);
    EXPECT_NE(log.Text().find("[Error]  [listenChildAlive refused a heartbeat connection from process " +
                              std::to_string(::getpid()) + ": only the supervised child (process " +
                              std::to_string(::getpid() + 1) + ") reports its health]"),
              std::string::npos)
        << log.Text();
  }
  {
    PipePair child;
    MakeCurrent(current, ::getpid());
    child.Send(HeartbeatMessage(false));
    // The accepted value waits for a taker, so serving needs its own thread here, unlike the two
    // refused connections.
    std::jthread serve([&] { ServeConnection(child.peer(), current, health); });
    EXPECT_EQ(health.TakeFor(1s), std::optional<bool>(false));
  }
  {
    PipePair noChild;  // between two children nobody may report
    // The same process id was accepted a moment ago; without a current child it is refused, even
    // with a healthy heartbeat.
    current.Clear();
    noChild.Send(HeartbeatMessage(true));
    ServeConnection(noChild.peer(), current, health);
    EXPECT_EQ(health.Size(), 0u);
  }
}

TEST(ListenChildAlive, AListenerThatCannotBeMadeIsRetriedAfter10s) {
  ostrel::testing::LogCapture log;
  HealthQueue health(0);
  CurrentChild current;
  std::vector<std::chrono::milliseconds> sleeps;
  PipeListenerDeps deps;
  deps.listen = []() -> Result<std::unique_ptr<platform::HeartbeatListener>> {
    return Error("listen /run/ostrel/ostrelinfrapipe: Permission denied");
  };
  // Records the pause instead of sleeping, so the test does not take the real time. One pass must
  // ask for exactly one pause after the failed listen.
  deps.sleep = [&](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
  ListenChildAlivePass(deps, current, health);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{kListenRetryPause});
  EXPECT_NE(
      log.Text().find("[Error]  [Pipe Listen Error listen /run/ostrel/ostrelinfrapipe: Permission denied]"),
      std::string::npos)
      << log.Text();
}

}  // namespace
}  // namespace ostrel::supervise
