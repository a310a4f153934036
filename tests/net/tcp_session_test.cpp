// One session on its own: the connection, the frame limits, the frame layout.
#include "net/tcp_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/transport_fixture.h"
#include "util/log_capture.h"

namespace ostrel::net::testing {
namespace {

class TcpSessionTest : public TransportTest {
 protected:
  // The config callback reads conf_ at the time of the call, so a later SetConfig reaches sessions
  // already built. It captures the fixture, so the environment must not be used after the test
  // object is gone.
  std::shared_ptr<SessionEnv> Env() {
    auto env = std::make_shared<SessionEnv>();
    env->config = [this] { return conf_.load(); };
    env->timings = Fast();
    env->now = RealMillis;
    return env;
  }
};

// The agent id is hashed from this address: two IPv6 hosts must not both give "[2001".
TEST(LocalIpText, TakesTheAddressOfAnIpv4OrIpv6LocalAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5:50001", "10.0.0.5"},
      {"[2001:db8::1]:50001", "2001:db8::1"},
      {"[2001:db8::2]:50001", "2001:db8::2"},
      {"[::1]:6600", "::1"},
      {"[fe80::1%eth0]:6600", "fe80::1%eth0"},
      {"::10.0.0.5", "10.0.0.5"},  // the first part that is not empty, as before
      {"", ""},
  };
  for (const auto& [local, ip] : cases) EXPECT_EQ(LocalIpText(local), ip) << local;
}

TEST_F(TcpSessionTest, BodyLimitIsEightMebibytes) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  auto& master = secure::GetSecurityMaster();

  TcpSession over(Env());
  ASSERT_TRUE(over.open());
  Bytes head(kFrameHeaderSize);
  EncodeFrameHeader({1, 2, kPcode, master.OID.load(), 0, kMaxFrameBody + 1},
                    std::span<std::uint8_t, kFrameHeaderSize>(head.data(), kFrameHeaderSize));
  // No body follows this header, so Read has to refuse on the length field alone, one byte over
  // the limit, and it drops the connection.
  ASSERT_TRUE(server->SendRaw(head));
  EXPECT_FALSE(over.Read());
  EXPECT_FALSE(over.HasConnection());

  TcpSession at(Env());
  // SendRaw writes to the server's newest connection, so this second open decides where the next
  // frame goes.
  ASSERT_TRUE(at.open());
  Bytes body(static_cast<std::size_t>(kMaxFrameBody), 0x5A);
  std::optional<TcpReturn> frame;
  // The read needs its own thread: a body this large may not fit in the socket buffers, and
  // SendRaw would then wait until its time limit.
  std::jthread reader([&] { frame = at.Read(); });
  const bool sent = server->SendRaw(EncodeFrame(2, kPcode, master.OID.load(), 9, body));
  if (!sent) at.Close();  // ends the read
  // Join before looking at frame, which the other thread writes. The check of sent also waits
  // until here, so that a failed send has closed the session and the read can end.
  reader.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Code, 2);
  // The handshake gave out 0x11223344, yet the frame with key 9 comes through: Read reports the
  // key and leaves the comparison to others.
  EXPECT_EQ(frame->TransferKey, 9);
  EXPECT_EQ(frame->Data.size(), body.size());
  EXPECT_TRUE(at.HasConnection());
  EXPECT_GT(at.LastReceived.load(), 0);
}

TEST_F(TcpSessionTest, SentFrameCarriesTheAgentAndTheTransferKey) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  TcpSession session(Env());
  ASSERT_TRUE(session.open());
  EXPECT_GT(session.Started.load(), 0);
  EXPECT_EQ(session.hosts, std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(session.Send(0, ToBytesPack(*Param(6))));
  // Send can return before the server's thread has read and recorded the frame.
  ASSERT_TRUE(server->WaitFor([](auto& got) { return !got.empty(); }));
  auto frames = server->WithCode(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->header.Lead, 1);
  EXPECT_EQ(frames[0]->header.Pcode, kPcode);
  EXPECT_EQ(frames[0]->header.Oid, secure::GetSecurityMaster().OID.load());
  // The reset put the stored key at 0, so this value can only have come from the server's
  // handshake reply.
  EXPECT_EQ(frames[0]->header.TransferKey, 0x11223344);
  EXPECT_EQ(IdOf(*frames[0]), 6);

  session.Close();
  EXPECT_FALSE(session.HasConnection());
  EXPECT_EQ(session.Started.load(), 0);
  EXPECT_FALSE(session.Send(0, {}));
  EXPECT_FALSE(session.Read());
}

TEST_F(TcpSessionTest, NoConnectionWithoutAProjectCodeOrAServer) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) {
    c.OstrelPort = server->Port();
    c.OstrelHost = {};
  });
  TcpSession no_server(Env());
  EXPECT_FALSE(no_server.open());

  // SetConfig changes a copy of the current configuration, so the port stays and the zero project
  // code is the only obstacle left.
  SetConfig([](config::Config& c) { c.OstrelHost = {"127.0.0.1"}; });
  secure::GetSecurityMaster().PCODE = 0;  // a key that decoded to nothing
  TcpSession no_key(Env());
  EXPECT_FALSE(no_key.open());
  EXPECT_EQ(server->Connections(), 0);
}

TEST_F(TcpSessionTest, RefusedConnectionMovesToTheNextServerAndWraps) {
  ResetSecurityRecords(128);
  int closed_port;
  {
    // Port 0 lets the system pick a free port. The listener goes away at the end of the block, so
    // connecting to that port is refused.
    auto probe = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(probe);
    closed_port = (*probe)->Port();
  }
  SetConfig([&](config::Config& c) {
    c.OstrelPort = closed_port;
    c.OstrelHost = {"127.0.0.1", "127.0.0.1"};
  });
  ostrel::testing::LogCapture log;
  TcpSession session(Env());
  session.dest = 1;
  EXPECT_FALSE(session.open());
  // A failed attempt moves the index on by one without wrapping; the range check comes at the
  // start of the next open.
  EXPECT_EQ(session.dest, 2);
  EXPECT_FALSE(session.open());  // index 2 is out of range: back to 0, then on to 1
  EXPECT_EQ(session.dest, 1);
  EXPECT_NE(log.Text().find("[connecting  127.0.0.1:" + std::to_string(closed_port) + "]"),
            std::string::npos);
  EXPECT_NE(log.Text().find("connection error "), std::string::npos);
}

}  // namespace
}  // namespace ostrel::net::testing
