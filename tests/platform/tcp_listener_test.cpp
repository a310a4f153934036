// The listener behind the hello answer and the collector: Accept waits without a
// time-out, so Close() from another thread is what must end it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/address_deadline.h"
#include "platform/tcp.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpListener, CloseFromAnotherThreadEndsAWaitingAccept) {
  auto listening = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening.Ok()) << listening.Err().Message();
  auto& listener = **listening;
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  ASSERT_EQ(accepted.wait_for(300ms), std::future_status::timeout) << "Accept returned with nobody dialing";
  listener.Close();
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready) << "Close did not wake Accept";
  EXPECT_FALSE(accepted.get().Ok());
  EXPECT_FALSE(listener.Accept().Ok()) << "a closed listener accepts nothing";
}

TEST(TcpListener, AcceptsConnectionsOneAfterAnotherAndTheyCarryBytes) {
  auto listening = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening.Ok()) << listening.Err().Message();
  auto& listener = **listening;
  for (std::uint8_t round = 1; round <= 3; ++round) {
    auto dialed = DialTcp("127.0.0.1", listener.Port(), 2s);
    ASSERT_TRUE(dialed.Ok()) << dialed.Err().Message();
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted.Ok()) << accepted.Err().Message();
    ASSERT_TRUE((*dialed)->Write(&round, 1).Ok());
    // The accepted connection waits for data (the listening socket's mode is not inherited).
    (*accepted)->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
    std::uint8_t got = 0;
    auto n = (*accepted)->Read(&got, 1);
    ASSERT_TRUE(n.Ok()) << n.Err().Message();
    EXPECT_EQ(got, round);
  }
}

// An address literal is converted without a lookup; a name still goes through the resolver.
TEST(TcpDial, ReachesTheListenerByAddressLiteralAndByName) {
  auto listening = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening.Ok()) << listening.Err().Message();
  auto& listener = **listening;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto dialed = DialTcp(host, listener.Port(), 5s);
    ASSERT_TRUE(dialed.Ok()) << host << ": " << dialed.Err().Message();
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted.Ok()) << accepted.Err().Message();
  }
}

// The addresses of a name share the dial's time: one that never answers leaves the rest
// time of their own, and a live but slow one still gets at least 2 s while that is left.
TEST(TcpDial, EachAddressGetsItsShareOfTheTimeLeft) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::milliseconds left;
    std::size_t remaining;
    std::chrono::milliseconds share;
  } cases[] = {
      {10000ms, 2, 5000ms}, {10000ms, 1, 10000ms}, {9000ms, 3, 3000ms}, {3000ms, 2, 2000ms},
      {1500ms, 2, 1500ms},  {10000ms, 10, 2000ms}, {0ms, 2, 0ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressDeadline(now, now + c.left, c.remaining), now + c.share)
        << c.left.count() << " ms left, " << c.remaining << " addresses";
  }
}

// The socket calls keep only the low 16 bits of a port: a larger number must fail, not
// reach whatever listens on the wrapped port.
TEST(TcpDial, RefusesPortsOutsideTheirRange) {
  auto listening = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening.Ok()) << listening.Err().Message();
  const int port = (*listening)->Port();
  for (int bad : {port + 65536, port - 65536, 0, -1}) {
    auto dialed = DialTcp("127.0.0.1", bad, 2s);
    EXPECT_FALSE(dialed.Ok()) << bad;
    if (!dialed.Ok()) {
      EXPECT_NE(dialed.Err().Message().find("invalid port"), std::string::npos) << bad;
    }
  }
}

}  // namespace
}  // namespace ostrel::platform
