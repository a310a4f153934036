// The agent's transport against the development collector over loopback.
#include <gtest/gtest.h>

#include "collector/collector_fixture.h"
#include "lang/pack/pack_io.h"
#include "net/transport.h"
#include "net/transport_fixture.h"
#include "util/log_capture.h"

namespace ostrel::net::testing {
namespace {

using collector::ServerOptions;
using collector::testing::RunningCollector;
using nlohmann::json;
using std::chrono::milliseconds;

// A ParamPack event of the given kind, mode and Id.
std::function<bool(const json&)> ParamEvent(const std::string& mode, std::int32_t id) {
  // The kind is tested first because `e["pack"]` on a const object needs the key to be there; `&&`
  // keeps other events away from that lookup. Mode and Id are captured by value, so the predicate
  // can outlive this call.
  return [mode, id](const json& e) {
    return e.value("event", "") == "pack" && e.value("mode", "") == mode &&
           e["pack"].value("type", "") == "ParamPack" && e["pack"]["fields"].value("Id", -1) == id;
  };
}

// Matches on the connection number as well, so a wait can tell a second handshake from the first.
// An event without a "conn" field counts as connection 0.
std::function<bool(const json&)> Event(const std::string& kind, int conn) {
  return [kind, conn](const json& e) { return e.value("event", "") == kind && e.value("conn", 0) == conn; };
}

// The next pack on the receive queue that is not a keep-alive answer (Id 1).
std::unique_ptr<ParamPack> NextParam(Transport& transport) {
  // The five seconds apply to each take, not to the whole search, so every skipped pack starts a
  // new wait. Null means that one wait ran out.
  for (;;) {
    auto pack = transport.RecvBuffer().TakeFor(milliseconds(5000));
    if (!pack) return nullptr;
    auto* param = dynamic_cast<ParamPack*>(pack->get());
    // A pack of another type or a keep-alive answer is still owned by `pack` here and is destroyed
    // on the next turn of the loop.
    if (!param || param->Id == 1) continue;
    // `param` points to the object `pack` owns. Ownership has to be given up before the new
    // pointer takes it, or the pack would be deleted twice.
    pack->release();
    return std::unique_ptr<ParamPack>(param);
  }
}

// Each test calls UseCollector before it builds its Transport, so the first connection already
// finds the right key, level and port.
class CollectorTest : public TransportTest {
 protected:
  // The agent uses the collector's access key at the level, and its port.
  void UseCollector(RunningCollector& c, int level = 128) {
    // The level goes into both the security records and the configuration, and the two must agree
    // with the collector's own. A test that wants a mismatch changes the configuration later.
    ResetSecurityRecords(level, c.license());
    SetConfig([&](config::Config& conf) {
      conf.CypherLevel = level;
      conf.OstrelPort = c.port();
    });
  }
  // Gives the newest entry of the collector's connection list, or 0 when nothing is connected.
  // Tests call it after StartNet, when the agent's session is the only one.
  static int LastConn(RunningCollector& c) {
    auto conns = c.server().Connections();
    return conns.empty() ? 0 : conns.back();
  }
};

class CollectorLevelTest : public CollectorTest, public ::testing::WithParamInterface<int> {};

// Runs once for each level in the suite below, with collector and agent set to the same one. It
// follows one session from the handshake through packs sent by the agent to packs sent by the
// collector.
TEST_P(CollectorLevelTest, HandshakeAndEveryModeBothWays) {
  const int level = GetParam();
  RunningCollector collector(level);
  UseCollector(collector, level);
  Transport transport(Options());
  transport.StartNet();

  auto handshake = collector.WaitForEvent("handshake");
  ASSERT_TRUE(handshake);
  EXPECT_EQ((*handshake)["cypher_level"], level);
  EXPECT_EQ((*handshake)["pcode"], collector.pcode());
  EXPECT_EQ((*handshake)["oid"], secure::GetSecurityMaster().OID.load());
  EXPECT_EQ((*handshake)["oname"], "transport-test");
  EXPECT_EQ((*handshake)["ip"], "127.0.0.1");
  // Both ends must hold the same transfer key after the handshake; the collector reports the one
  // it handed out.
  EXPECT_EQ(secure::GetSecuritySession().TRANSFER_KEY.load(), (*handshake)["transfer_key"]);

  // The first argument is the protection mode: 2 arrives as "secure", 1 as "hide" and 0 as
  // "plain". A different Id for each pack ties the mode to the event.
  transport.Send(2, Param(7));
  transport.Send(1, Param(8));
  transport.Send(0, Param(9));
  EXPECT_TRUE(collector.WaitFor(ParamEvent("secure", 7)));
  EXPECT_TRUE(collector.WaitFor(ParamEvent("hide", 8)));
  EXPECT_TRUE(collector.WaitFor(ParamEvent("plain", 9)));
  // Pack 7 was sent once and has been waited for already, so this second wait relies on the
  // collector searching the events it has kept.
  auto decoded = collector.WaitFor(ParamEvent("secure", 7));
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["pack"]["fields"]["params"]["note"], "pack 7");

  // The collector's own packs reach the receive queue in both protected modes.
  const int conn = LastConn(collector);
  // SendPack gives back an error that tests true on failure, so ASSERT_FALSE means the pack was
  // sent.
  ASSERT_FALSE(collector.server().SendPack(conn, 2, *Param(5)));
  ASSERT_FALSE(collector.server().SendPack(conn, 1, *Param(6)));
  auto first = NextParam(transport);
  auto second = NextParam(transport);
  ASSERT_TRUE(first && second);
  // Packs must come off the queue in the order they were sent, whatever their mode; keep-alive
  // answers in between are skipped by NextParam.
  EXPECT_EQ(first->Id, 5);
  EXPECT_EQ(second->Id, 6);
  EXPECT_EQ(second->GetString("note"), "pack 6");
}

INSTANTIATE_TEST_SUITE_P(CypherLevels, CollectorLevelTest, ::testing::Values(0, 128, 192, 256));

TEST_F(CollectorTest, KeepAliveIsPlainAndAnswered) {
  RunningCollector collector;
  UseCollector(collector);
  Transport transport(Options());
  transport.StartNet();
  auto keep_alive = collector.WaitForEvent("keep_alive");
  ASSERT_TRUE(keep_alive);
  EXPECT_EQ((*keep_alive)["mode"], "plain");
  EXPECT_EQ((*keep_alive)["answered"], true);
  // Taken straight from the queue, because NextParam would throw away the very pack with Id 1 that
  // is expected here.
  auto answer = transport.RecvBuffer().TakeFor(milliseconds(5000));
  ASSERT_TRUE(answer);
  auto* param = dynamic_cast<ParamPack*>(answer->get());
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Id, 1);
}

TEST_F(CollectorTest, TimeSyncMovesTheClockWhenTheServerIsOneAndAHalfSecondsAhead) {
  // The two offsets lie on either side of the limit for moving the clock: 800 ms ahead leaves the
  // delta at 0, while 1500 ms ahead must give a delta between 1300 and 1700.
  for (std::int64_t offset : {800, 1500}) {
    SCOPED_TRACE(offset);
    RunningCollector collector(128, [&](ServerOptions& o) { o.clock_offset_ms = offset; });
    UseCollector(collector);
    // The delta belongs to the fixture and outlives the Transport, so it is cleared for each
    // offset.
    delta_ = 0;
    Transport transport(Options());
    transport.StartNet();
    // Holds for both offsets: the agent counts as synced even when the answer does not move its
    // clock.
    EXPECT_TRUE(transport.IsTImeSynced());
    if (offset == 800) {
      EXPECT_EQ(delta_.load(), 0);
    } else {
      EXPECT_NEAR(static_cast<double>(delta_.load()), 1500.0, 200.0);
    }
  }
}

TEST_F(CollectorTest, SilentServerIsDroppedByTheLivenessRule) {
  // The collector still completes the handshake but then stays quiet, so the agent has a live
  // connection on which nothing arrives.
  RunningCollector collector(128, [](ServerOptions& o) {
    o.answer_time_sync = false;
    o.answer_keep_alive = false;
  });
  UseCollector(collector);
  Timings t = Fast();
  // With a limit of 300 ms checked every 50 ms, the drop comes well within the test's wait.
  t.liveness_limit = milliseconds(300);
  t.liveness_interval = milliseconds(50);
  Transport transport(Options(t));
  transport.InitSender();
  transport.InitReceiver();
  // The reason shows which end closed. The event's connection number is used below, where the next
  // handshake must carry that number plus one.
  auto dropped = collector.WaitFor([](const json& e) {
    return e.value("event", "") == "disconnected" && e.value("reason", "") == "closed by the agent";
  });
  ASSERT_TRUE(dropped);
  // ...and the agent connects again.
  EXPECT_TRUE(collector.WaitFor(Event("handshake", (*dropped)["conn"].get<int>() + 1)));
}

TEST_F(CollectorTest, ReconnectsAfterTheServerRestarts) {
  auto collector = std::make_unique<RunningCollector>();
  // License and port are copied out because the first collector is gone before the second one is
  // set up.
  const std::string license = collector->license();
  const int port = collector->port();
  UseCollector(*collector);
  Transport transport(Options());
  transport.StartNet();
  // The old listener must be gone before the next collector can bind the same port.
  collector.reset();
  // The same license keeps the access key the agent already holds valid, and the fixed port is the
  // one in its configuration. Without either, the agent could not get back by itself.
  RunningCollector again(128, [&](ServerOptions& o) {
    o.license = license;
    o.listen = "127.0.0.1:" + std::to_string(port);
  });
  ASSERT_TRUE(again.WaitForEvent("handshake"));
  transport.Send(2, Param(3));
  EXPECT_TRUE(again.WaitFor(ParamEvent("secure", 3)));
}

// Collectors on one port at 127.0.0.2 and 127.0.0.3; nothing at 127.0.0.1.
TEST_F(CollectorTest, RefusedFirstServerRotatesToTheNext) {
  // Port 0 lets the system choose a free port. The third collector then takes the same number on
  // its own address, since the agent has one port setting for all hosts.
  RunningCollector second(128, [](ServerOptions& o) { o.listen = "127.0.0.2:0"; });
  RunningCollector third(128, [&](ServerOptions& o) {
    o.license = second.license();
    o.listen = "127.0.0.3:" + std::to_string(second.port());
  });
  UseCollector(second);
  SetConfig([](config::Config& c) { c.OstrelHost = {"127.0.0.1", "127.0.0.2", "127.0.0.3"}; });
  fixed_now_ = 1'800'000'000'000;  // a multiple of 3: the first try goes to 127.0.0.1
  // Capture starts before the Transport exists, so the refused first attempt is in the log text
  // checked at the end.
  ostrel::testing::LogCapture log;
  Transport transport(Options());
  auto session = transport.GetTcpSession();
  ASSERT_TRUE(session && session->HasConnection());
  EXPECT_TRUE(second.WaitForEvent("handshake"));
  // The rotation must stop at the first server that accepts, so the third never sees a connection.
  EXPECT_FALSE(third.WaitForEvent("connected", 0, milliseconds(100)));
  EXPECT_NE(log.Text().find("connection error "), std::string::npos);
}

TEST_F(CollectorTest, ServerListChangeMovesTheSessionOnlyWhenNoHostRemains) {
  RunningCollector a;
  // Same license and port as the first collector, so only the address changes when the session
  // moves.
  RunningCollector b(128, [&](ServerOptions& o) {
    o.license = a.license();
    o.listen = "127.0.0.2:" + std::to_string(a.port());
  });
  UseCollector(a);
  Transport transport(Options());
  transport.StartNet();
  auto first = transport.GetTcpSession();

  // The host in use is still on the list, so the session must stay the same one although the list
  // changed.
  SetConfig([](config::Config& c) { c.OstrelHost = {"127.0.0.1", "127.0.0.2"}; });
  EXPECT_EQ(transport.GetTcpSession(), first);

  // Now the connected host is gone from the list, and asking for the session has to give a new one
  // to 127.0.0.2.
  SetConfig([](config::Config& c) { c.OstrelHost = {"127.0.0.2"}; });
  auto moved = transport.GetTcpSession();
  ASSERT_TRUE(moved && moved->HasConnection());
  EXPECT_NE(moved, first);
  EXPECT_TRUE(b.WaitForEvent("handshake"));
  EXPECT_TRUE(a.WaitForEvent("disconnected"));
  EXPECT_FALSE(b.WaitForEvent("disconnected", 0, milliseconds(50)));
}

TEST_F(CollectorTest, FrameForAnotherAgentClosesTheSession) {
  RunningCollector collector;
  UseCollector(collector);
  Transport transport(Options());
  transport.StartNet();
  // Read after StartNet, because the connection number and the transfer key belong to the session
  // just made.
  const int conn = LastConn(collector);
  const std::int32_t oid = secure::GetSecurityMaster().OID.load();
  const std::int32_t tk = secure::GetSecuritySession().TRANSFER_KEY.load();
  // Project code and transfer key are right and only the agent id is off by one, so the id alone
  // makes the agent close the session.
  ASSERT_FALSE(collector.server().SendRaw(
      conn, EncodeFrame(0, collector.pcode(), oid + 1, tk, ToBytesPack(*Param(4)))));
  auto gone = collector.WaitForEvent("disconnected", conn);
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["reason"], "closed by the agent");
  EXPECT_TRUE(collector.WaitForEvent("handshake", conn + 1));
}

TEST_F(CollectorTest, WrongTransferKeyAndCodeThreeAreDroppedWithoutClosing) {
  RunningCollector collector;
  UseCollector(collector);
  Transport transport(Options());
  transport.StartNet();
  const int conn = LastConn(collector);
  const std::int32_t oid = secure::GetSecurityMaster().OID.load();
  const std::int32_t tk = secure::GetSecuritySession().TRANSFER_KEY.load();
  // The last argument replaces the transfer key in the frame, here with one that is off by one.
  ASSERT_FALSE(collector.server().SendPack(conn, 2, *Param(11), tk + 1));
  // Code 3 carries no pack at a level above 0.
  ASSERT_FALSE(
      collector.server().SendRaw(conn, EncodeFrame(3, collector.pcode(), oid, tk, ToBytesPack(*Param(13)))));
  // A good pack sent last serves as a marker. Frames on one connection arrive in order, so when
  // NextParam returns 12 first, neither 11 nor 13 got into the queue.
  ASSERT_FALSE(collector.server().SendPack(conn, 2, *Param(12)));
  auto got = NextParam(transport);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Id, 12);
  EXPECT_FALSE(collector.WaitForEvent("disconnected", conn, milliseconds(50)));
  // The list still holds exactly the first connection: dropping a frame has not led to a
  // reconnect.
  EXPECT_EQ(collector.server().Connections(), std::vector<int>{conn});
}

TEST_F(CollectorTest, UndecodableBodyClosesTheSession) {
  RunningCollector collector(0);
  UseCollector(collector, 0);
  Transport transport(Options());
  transport.StartNet();
  const int conn = LastConn(collector);
  // A text pack announcing more records than any array may hold.
  const Bytes body = {0x07, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,
                      0,    0,    0,    0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The header names the right project and agent, so the frame passes those checks and it is the
  // body that ends the session.
  ASSERT_FALSE(collector.server().SendRaw(
      conn, EncodeFrame(0, collector.pcode(), secure::GetSecurityMaster().OID.load(), 0, body)));
  EXPECT_TRUE(collector.WaitForEvent("disconnected", conn));
}

TEST_F(CollectorTest, CypherLevelChangeDropsOnePackAndMakesANewHandshake) {
  RunningCollector collector(-1);  // takes any level
  UseCollector(collector, 128);
  ostrel::testing::LogCapture log;
  Transport transport(Options());
  transport.StartNet();
  const int conn = LastConn(collector);

  SetConfig([](config::Config& c) { c.CypherLevel = 256; });
  transport.Send(2, Param(21));  // dropped: the level changed
  // The next connection number shows that the level change led to a new session rather than a
  // second handshake on the old one.
  auto again = collector.WaitForEvent("handshake", conn + 1);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["cypher_level"], 256);
  transport.Send(2, Param(22));
  EXPECT_TRUE(collector.WaitFor(ParamEvent("secure", 22)));
  // Pack 22 has already arrived by now, and 21 was sent before it, so a short wait is enough to
  // show that 21 never came.
  EXPECT_FALSE(collector.WaitFor(ParamEvent("secure", 21), milliseconds(10)));
  EXPECT_NE(log.Text().find("Sender.runSend CypherLevel mismatch"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::net::testing
