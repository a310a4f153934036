#include "agent/check/hello_listener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "agent/check/check_fixture.h"
#include "util/log_capture.h"

namespace ostrel::check {
namespace {

using namespace std::chrono_literals;
using testing::AgentIdentity;

config::Config ListenOn(int port) {
  config::Config c;
  c.DownCheckListenEnabled = true;
  c.DownCheckTimeout = 2000;
  c.PeerPort = port;
  return c;
}

// A listener on a free loopback port, its loop on a thread of its own; the pauses it
// takes are recorded instead of slept.
class RunningListener {
 public:
  explicit RunningListener(config::Config c, HelloListenerEnv env = {}) {
    auto snap = testing::Snapshot(c);
    if (!env.config) env.config = [snap] { return snap; };
    if (!env.listen) env.listen = [](const std::string&, int) { return platform::ListenTcp("127.0.0.1", 0); };
    env.sleep = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(d);
      }
      // The retry pauses stay short but real, so that a loop that only retries does not spin.
      if (d >= 1000ms) std::this_thread::sleep_for(1ms);
    };
    listener_ = std::make_unique<HelloListener>(env);
    thread_ = std::jthread([this](std::stop_token stop) { listener_->Run(stop); });
  }
  ~RunningListener() {
    thread_.request_stop();
    listener_->Stop();
    thread_.join();
  }
  int WaitForPort() {
    for (int i = 0; i < 500 && listener_->Port() == 0; ++i) std::this_thread::sleep_for(10ms);
    return listener_->Port();
  }
  std::vector<std::chrono::milliseconds> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  HelloListener& listener() { return *listener_; }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::unique_ptr<HelloListener> listener_;
  std::jthread thread_;
};

TEST(HelloListener, AnswersWithProjectCodeAndAgentIdThenReadsThePeers) {
  AgentIdentity identity;
  RunningListener running(ListenOn(0));
  int port = running.WaitForPort();
  ASSERT_NE(port, 0);
  auto conn = std::move(*platform::DialTcp("127.0.0.1", port, 2s));
  EXPECT_EQ(testing::ReadExactly(*conn, 12), testing::ExpectedHello());
  ASSERT_FALSE(NetWriteHelper(*conn).WriteBytes(Bytes(12, 1), 2s));
  // Having read our 12 bytes, it closes the connection.
  std::uint8_t b;
  conn->SetReadDeadline(std::chrono::steady_clock::now() + 2s);
  EXPECT_FALSE(conn->Read(&b, 1));
  // Each connection is paced: 10 ms before it is answered, 100 ms after (the second pause
  // may come a moment after the answering task has closed the connection).
  for (int i = 0; i < 200 && running.Sleeps().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto sleeps = running.Sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 10ms);
  EXPECT_EQ(sleeps[1], 100ms);
}

TEST(HelloListener, ConnectionBeyondSixteenAnsweringIsClosedWithoutAnAnswer) {
  AgentIdentity identity;
  RunningListener running(ListenOn(0));
  int port = running.WaitForPort();
  ASSERT_NE(port, 0);
  // Sixteen peers that read the hello and never answer hold sixteen answering tasks.
  std::vector<std::unique_ptr<platform::TcpConn>> silent;
  for (int i = 0; i < kMaxAnsweringTasks; ++i) {
    silent.push_back(std::move(*platform::DialTcp("127.0.0.1", port, 2s)));
    EXPECT_EQ(testing::ReadExactly(*silent.back(), 12), testing::ExpectedHello()) << i;
  }
  EXPECT_EQ(running.listener().Answering(), kMaxAnsweringTasks);
  auto extra = std::move(*platform::DialTcp("127.0.0.1", port, 2s));
  extra->SetReadDeadline(std::chrono::steady_clock::now() + 1500ms);
  std::uint8_t b;
  auto got = extra->Read(&b, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.Err().Message(), "EOF");
  // Once the silent ones are cut at the time-out, the listener answers again.
  silent.clear();
  for (int i = 0; i < 300 && running.listener().Answering() > 0; ++i) std::this_thread::sleep_for(10ms);
  auto later = std::move(*platform::DialTcp("127.0.0.1", port, 2s));
  EXPECT_EQ(testing::ReadExactly(*later, 12), testing::ExpectedHello());
}

TEST(HelloListener, ListenFailureIsRetriedEverySecondWithoutALogLine) {
  ostrel::testing::LogCapture log;
  int attempts = 0;
  HelloListenerEnv env;
  env.listen = [&](const std::string& host, int port) -> Result<std::unique_ptr<platform::TcpListener>> {
    EXPECT_EQ(host, "0.0.0.0");
    EXPECT_EQ(port, 10120);
    if (++attempts < 3) return Error("listen tcp 0.0.0.0:10120: address already in use");
    return platform::ListenTcp("127.0.0.1", 0);
  };
  RunningListener running(ListenOn(10120), env);
  ASSERT_NE(running.WaitForPort(), 0);
  EXPECT_EQ(attempts, 3);
  auto sleeps = running.Sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 1000ms);
  EXPECT_EQ(sleeps[1], 1000ms);
  EXPECT_EQ(log.Text(), "");
}

// No thread for an answering task: that connection is closed unanswered, the count of
// answering tasks goes back, the failure is logged, and the next connection is answered.
TEST(HelloListener, ThreadThatCannotStartClosesItsConnectionAndIsLogged) {
  AgentIdentity identity;
  ostrel::testing::LogCapture log;
  std::atomic<int> starts{0};
  HelloListenerEnv env;
  env.start = [&](std::function<void()> work) {
    if (++starts == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(work));
  };
  RunningListener running(ListenOn(0), env);
  int port = running.WaitForPort();
  ASSERT_NE(port, 0);
  auto refused = std::move(*platform::DialTcp("127.0.0.1", port, 2s));
  refused->SetReadDeadline(std::chrono::steady_clock::now() + 2s);
  std::uint8_t b;
  auto got = refused->Read(&b, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.Err().Message(), "EOF");
  EXPECT_EQ(running.listener().Answering(), 0);
  EXPECT_NE(log.Text().find("could not start a task to answer"), std::string::npos) << log.Text();
  auto later = std::move(*platform::DialTcp("127.0.0.1", port, 2s));
  EXPECT_EQ(testing::ReadExactly(*later, 12), testing::ExpectedHello());
}

// A fault that ends the loop closes the listening socket, so the run after it can listen
// on the same port again instead of failing to bind for ever.
TEST(HelloListener, FaultInTheLoopReleasesThePort) {
  AgentIdentity identity;
  auto probe = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(probe);
  const int port = (*probe)->Port();
  probe->reset();
  config::Config c = ListenOn(port);
  auto snap = testing::Snapshot(c);
  HelloListenerEnv env;
  env.config = [snap] { return snap; };
  env.listen = [](const std::string&, int p) { return platform::ListenTcp("127.0.0.1", p); };
  env.sleep = [](std::chrono::milliseconds d) {
    if (d == kBeforeAnswer) throw std::runtime_error("injected fault");
  };
  HelloListener listener(env);
  std::jthread dialer([&] {
    for (int i = 0; i < 500 && listener.Port() == 0; ++i) std::this_thread::sleep_for(10ms);
    auto conn = platform::DialTcp("127.0.0.1", port, 2s);
    EXPECT_TRUE(conn.Ok());
  });
  EXPECT_THROW(listener.Run({}), std::runtime_error);
  dialer.join();
  EXPECT_EQ(listener.Port(), 0);
  auto again = platform::ListenTcp("127.0.0.1", port);
  EXPECT_TRUE(again.Ok()) << again.Err().Message();
}

TEST(HelloListener, SwitchedOffListensNowhere) {
  config::Config c = ListenOn(0);
  c.DownCheckListenEnabled = false;
  std::atomic<int> listens{0};
  HelloListenerEnv env;
  env.listen = [&](const std::string&, int) {
    ++listens;
    return platform::ListenTcp("127.0.0.1", 0);
  };
  RunningListener running(c, env);
  for (int i = 0; i < 50 && running.Sleeps().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listens.load(), 0);
  ASSERT_GE(running.Sleeps().size(), 1u);
  EXPECT_EQ(running.Sleeps()[0], 1000ms);
}

}  // namespace
}  // namespace ostrel::check
