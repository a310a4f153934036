// The heartbeat pipe against itself: one listener per name, and a child that talks only to
// the process it expects behind the pipe. On Windows a named pipe, on Linux a Unix socket.
#include "platform/heartbeat_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/process_id.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

// A pipe of the test's own: a fresh pipe name on Windows, a socket in a fresh directory
// elsewhere.
class PipeName {
 public:
  PipeName() {
    static std::atomic<int> counter{0};
    const std::string usual = HeartbeatPipePath();
    if (usual.starts_with("\\\\.\\pipe\\")) {
      path_ = "\\\\.\\pipe\\ostrel-test-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++);
    } else {
      path_ = dir_.File("run/pipe");
    }
  }
  const std::string& path() const { return path_; }

 private:
  ostrel::testing::TempDir dir_;
  std::string path_;
};

TEST(HeartbeatPipe, TheListeningProcessIsCheckedAgainstTheExpectedOne) {
  struct Case {
    int listener, server;
    bool ok;
  };
  for (const Case& c : {Case{1234, 1234, true}, Case{1234, 0, true}, Case{0, 0, true}, Case{4321, 1234, false},
                        Case{0, 1234, false}}) {
    Error e = CheckPipeServer("\\\\.\\pipe\\ostrelinfrapipe", c.listener, c.server);
    EXPECT_EQ(!e, c.ok) << c.listener << " " << c.server << " " << e.Message();
  }
  EXPECT_EQ(CheckPipeServer("\\\\.\\pipe\\ostrelinfrapipe", 4321, 1234).Message(),
            "dial \\\\.\\pipe\\ostrelinfrapipe: the pipe is served by process 4321, not by this agent's "
            "supervisor (process 1234): heartbeats go only to the supervisor that started the agent; stop "
            "whatever else holds the pipe name and restart the service");
}

// The child dials with its parent's id: a pipe that another process serves is closed
// again with an error, the expected server's is kept.
TEST(HeartbeatPipe, DialRefusesAPipeThatAnotherProcessServes) {
  PipeName name;
  auto listener = ListenHeartbeatPipe(name.path());
  ASSERT_TRUE(listener.Ok()) << listener.Err().Message();
  const int self = CurrentProcessId();
  auto refused = DialHeartbeatPipe(name.path(), 10ms, self + 1);
  ASSERT_FALSE(refused.Ok());
  EXPECT_NE(refused.Err().Message().find("the pipe is served by process " + std::to_string(self) +
                                         ", not by this agent's supervisor (process " + std::to_string(self + 1) +
                                         ")"),
            std::string::npos)
      << refused.Err().Message();

  // The refused connection took the waiting instance; the listener serves the next dial.
  std::jthread accept([&] {
    for (;;) {
      auto peer = (*listener)->Accept();
      if (!peer.Ok()) return;
      peer->Conn->Close();
    }
  });
  auto kept = DialHeartbeatPipe(name.path(), 5000ms, self);
  EXPECT_TRUE(kept.Ok()) << kept.Err().Message();
  if (kept.Ok()) (*kept)->Close();
  // Close ends the accept thread's wait whatever state the pipe is in (a client that left
  // before the thread looked is never handed out).
  (*listener)->Close();
}

}  // namespace
}  // namespace ostrel::platform
