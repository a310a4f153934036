// The transport over loopback TCP against a server that shows the frames
// byte for byte and can misbehave (the development collector covers the rest).
#include "net/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "lang/pack/pack_io.h"
#include "net/transport_fixture.h"
#include "util/log_capture.h"

namespace ostrel::net::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool HasPack(const std::deque<Received>& got, std::int32_t id) {
  for (const auto& r : got) {
    if (IdOf(r) == id) return true;
  }
  return false;
}

const Received* FindPack(TestServer& server, std::uint8_t code, std::int32_t id) {
  for (const Received* r : server.WithCode(code)) {
    if (IdOf(*r) == id) return r;
  }
  return nullptr;
}

std::unique_ptr<Pack> TakePack(Transport& transport, milliseconds limit = milliseconds(5000)) {
  auto pack = transport.RecvBuffer().TakeFor(limit);
  return pack ? std::move(*pack) : nullptr;
}

class LevelTest : public TransportTest, public ::testing::WithParamInterface<int> {};

TEST_P(LevelTest, FrameBodiesByModeAndLevel) {
  const int level = GetParam();
  ResetSecurityRecords(level);
  auto server = StartServer();
  SetConfig([&](config::Config& c) {
    c.CypherLevel = level;
    c.OstrelPort = server->Port();
  });
  Transport transport(Options());
  transport.StartNet();

  // The hello announces the level; the server read the agent's name from it.
  FrameHeader hello = server->LastHelloHeader();
  EXPECT_EQ(hello.Code, level == 128 ? 0xFF : 0xFD);
  EXPECT_EQ(static_cast<std::uint32_t>(hello.TransferKey),
            level == 0 || level == 128 ? 0u : 0x01000000u | (static_cast<std::uint32_t>(level / 8) << 16));
  EXPECT_EQ(server->LastHello().Oname, "transport-test");
  EXPECT_EQ(secure::GetSecuritySession().TRANSFER_KEY.load(), 0x11223344);
  EXPECT_EQ(secure::GetSecurityMaster().PUBLIC_IP.load(), 0x7F000001);

  transport.Send(2, Param(7));
  transport.Send(1, Param(8));
  transport.Send(0, Param(9));
  ASSERT_TRUE(
      server->WaitFor([](auto& got) { return HasPack(got, 7) && HasPack(got, 8) && HasPack(got, 9); }));

  const Received* secure = FindPack(*server, 2, 7);
  const Received* hide = FindPack(*server, 1, 8);
  ASSERT_TRUE(secure && hide);
  const std::size_t plain_size = ToBytesPack(*Param(7)).size();
  EXPECT_EQ(secure->header.TransferKey, 0x11223344);
  if (level == 0) {
    EXPECT_EQ(secure->body, ToBytesPack(*Param(7)));  // not enciphered at level 0
  } else {
    const std::size_t unit = level == 192 ? 48 : 16;
    EXPECT_EQ(secure->body.size() % unit, 0u);
    EXPECT_GE(secure->body.size(), plain_size);
    EXPECT_NE(hide->body, ToBytesPack(*Param(8)));  // scrambled
  }
  EXPECT_EQ(hide->body.size(), ToBytesPack(*Param(8)).size());

  // And a secure pack from the server reaches the receive queue.
  ASSERT_TRUE(
      server->SendRaw(server->PackFrame(2, *Param(5), secure::GetSecurityMaster().OID.load(), 0x11223344)));
  auto pack = TakePack(transport);
  auto* param = dynamic_cast<ParamPack*>(pack.get());
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Id, 5);
  EXPECT_EQ(param->GetString("note"), "pack 5");
}

INSTANTIATE_TEST_SUITE_P(CypherLevels, LevelTest, ::testing::Values(0, 128, 192, 256));

TEST_F(TransportTest, AnsweringServerKeepsTheSessionUnderTheLivenessCheck) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  Timings t = Fast();
  t.liveness_limit = milliseconds(300);
  t.liveness_interval = milliseconds(50);
  t.keep_alive = milliseconds(50);
  t.send_time_sync = milliseconds(50);
  Transport transport(Options(t));
  transport.StartNet();
  // Keep-alives (plain ParamPack id 1) go out and their time requests are answered.
  ASSERT_TRUE(server->WaitFor([](auto& got) {
    int keep_alives = 0;
    for (auto& r : got) keep_alives += r.header.Code == 0 && IdOf(r) == 1;
    return keep_alives >= 10;
  }));
  EXPECT_EQ(server->Connections(), 1);
  EXPECT_EQ(server->ClosedByAgent(), 0);
}

// After a jump of the clock the session is replaced with one new connection, whether the
// old one was still open or already dropped.
TEST_F(TransportTest, ReconnectMakesOneNewConnection) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  Transport transport(Options());
  auto first = transport.GetTcpSession();
  ASSERT_TRUE(first);
  auto second = transport.Reconnect();
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->HasConnection());
  EXPECT_EQ(server->Connections(), 2);
  second->Close();  // the server dropped it meanwhile
  auto third = transport.Reconnect();
  ASSERT_TRUE(third && third->HasConnection());
  EXPECT_EQ(server->Connections(), 3);
}

// The keep-alive task starts before the access key is read: its pack must still name the
// project and the agent.
TEST_F(TransportTest, KeepAliveBuiltBeforeTheAccessKeyCarriesProjectAndAgent) {
  ResetSecurityRecords(128);
  auto& master = secure::GetSecurityMaster();
  master.PCODE = 0;  // the access key is not read yet
  master.Cypher.StorePtr(nullptr);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  Transport transport(Options());
  transport.InitSender();
  std::this_thread::sleep_for(milliseconds(200));  // the keep-alive task is waiting by now
  master.resetLicense(AccessKeyText(), 128);
  std::int64_t pcode = -1;
  std::int32_t oid = -1;
  ASSERT_TRUE(server->WaitFor([&](auto& got) {
    for (auto& r : got) {
      if (IdOf(r) != 1) continue;
      pcode = r.pack->Pcode;
      oid = r.pack->Oid;
      return true;
    }
    return false;
  }));
  EXPECT_EQ(pcode, kPcode);
  EXPECT_NE(oid, 0);
  EXPECT_EQ(oid, master.OID.load());
}

TEST_F(TransportTest, FirstServerTriedIsNowModuloTheListLength) {
  ResetSecurityRecords(128);
  auto a = StartServer("127.0.0.1");
  auto b = StartServer("127.0.0.2", a->Port());
  auto c = StartServer("127.0.0.3", a->Port());
  SetConfig([&](config::Config& conf) {
    conf.OstrelHost = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    conf.OstrelPort = a->Port();
  });
  fixed_now_ = 1'800'000'000'002;  // mod 3 = 2
  Transport transport(Options());
  ASSERT_TRUE(transport.GetTcpSession());
  EXPECT_TRUE(c->WaitUntil([&] { return c->Handshakes() == 1; }));
  EXPECT_EQ(a->Connections() + b->Connections(), 0);
}

TEST_F(TransportTest, SessionHealthFollowsTheAgentClock) {
  ResetSecurityRecords(128);
  auto server = StartServer();
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  const std::int64_t t0 = 1'800'000'000'000;
  fixed_now_ = t0;
  Timings t = Fast();
  t.time_sync_interval = milliseconds(3000);  // ten of them: the 30 s of silence allowed
  Transport transport(Options(t));
  EXPECT_FALSE(transport.IsSessionOK());  // no session yet
  transport.StartNet();
  EXPECT_TRUE(transport.IsSessionOK());

  fixed_now_ = t0 + 200'000;  // past both grace periods; the last frame came at t0
  EXPECT_FALSE(transport.IsSessionOK());

  fixed_now_ = t0 + 190'000;  // a frame arrives now...
  const std::int32_t oid = secure::GetSecurityMaster().OID.load();
  ASSERT_TRUE(server->SendRaw(server->PackFrame(2, *Param(4), oid, 0x11223344)));
  ASSERT_TRUE(TakePack(transport));
  fixed_now_ = t0 + 219'000;  // ...29 s ago
  EXPECT_TRUE(transport.IsSessionOK());
  fixed_now_ = t0 + 220'000;  // 30 s ago
  EXPECT_FALSE(transport.IsSessionOK());
}

TEST_F(TransportTest, HandshakeFailuresAreLoggedSixTimesAtMost) {
  ResetSecurityRecords(128);
  ServerOptions options;
  options.handshake = false;  // reads the hello and never answers
  auto server = StartServer("127.0.0.1", 0, options);
  SetConfig([&](config::Config& c) { c.OstrelPort = server->Port(); });
  ostrel::testing::LogCapture log;
  Timings t = Fast();
  t.io_timeout = milliseconds(30);
  t.connect_retry = milliseconds(1);
  auto transport = std::make_unique<Transport>(Options(t));
  std::jthread caller([&] { transport->GetTcpSession(); });
  ASSERT_TRUE(server->WaitUntil([&] { return server->Connections() >= 8; }));
  transport->Stop();  // ends the connect loop
  caller.join();
  transport.reset();
  const std::string text = log.Text();
  auto count = [&](const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Error KRE197"), 6);
  EXPECT_EQ(count("Error TS156"), 6);
  EXPECT_EQ(count("Log Limit( 6 ) reached. Omitting further log"), 1);
}

}  // namespace
}  // namespace ostrel::net::testing
