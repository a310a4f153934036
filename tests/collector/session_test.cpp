// Agents talking to the collector over loopback: the handshake, time
// synchronisation, packs in each sending mode, keep-alives and the frame checks,
// at every cypher level.
#include <gtest/gtest.h>

#include <thread>

#include "collector_fixture.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/sm_ping_pack.h"
#include "lang/pack/text_pack.h"
#include "test_agent.h"
#include "util/hash/hash.h"

namespace ostrel::collector::testing {
namespace {

// The tests start a RunningCollector, connect one or more TestAgents to its port and judge the
// result from both ends: the frames an agent reads back and the JSON events the collector reports.
// One parameterised suite repeats the normal session at several cypher levels, another feeds in
// hellos that must be refused, and the plain tests cover limits, broken input and several agents.
// Most tests connect first, because the keys for later frames come from the handshake reply, then
// send, then wait for the matching event before asserting on it. Waiting does not use events up,
// so the same event can be looked for again.
constexpr std::int64_t kClockOffset = 5'000'000;

// GoogleTest builds a fresh fixture for each test and level, so no session or event carries over
// from one test to the next.
class SessionAtLevel : public ::testing::TestWithParam<int> {
 protected:
  int level() const { return GetParam(); }
  // The collector's clock runs 5,000,000 ms, about 83 minutes, ahead of the local one, so a time
  // reply that ignored the configured offset would fall outside the range the test accepts.
  RunningCollector collector{GetParam(), [](ServerOptions& o) { o.clock_offset_ms = kClockOffset; }};

  // TestAgent holds its connection and cypher in unique_ptr members, so it can be returned but not
  // copied. The check is an EXPECT because ASSERT expands to a bare return, which does not compile
  // in a function that returns a value; a failed handshake marks the test failed but lets it run
  // on.
  TestAgent ConnectedAgent(std::int32_t oid = 7) {
    TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), level(), oid);
    Error e = agent.Connect();
    EXPECT_FALSE(e) << e.Message();
    return agent;
  }

  // The event of a kind whose conn matches the handshake that the collector
  // reported for `oid`.
  int ConnOf(std::int32_t oid) {
    // The lambda takes its event by value on purpose: on a non-const json, operator[] adds a null
    // for a missing key, so an event without "oid" just compares unequal, while a const json must
    // not be indexed by a missing key. The result is -1 when no handshake shows up, so callers
    // check for a positive number.
    auto hs = collector.WaitFor([&](json e) { return e["event"] == "handshake" && e["oid"] == oid; });
    return hs ? hs->value("conn", -1) : -1;
  }
};

// Uses the system clock because the result is compared with a time from the server; steady_clock
// has no fixed relation to the epoch.
std::int64_t LocalMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_P(SessionAtLevel, HandshakeTimeSyncAndPacksInEveryMode) {
  TestAgent agent = ConnectedAgent();
  auto hs = collector.WaitForEvent("handshake");
  // This has to be an ASSERT, as the following lines dereference the optional.
  ASSERT_TRUE(hs);
  EXPECT_EQ((*hs)["pcode"], collector.pcode());
  EXPECT_EQ((*hs)["oid"], 7);
  EXPECT_EQ((*hs)["oname"], "test-agent");
  // This is the address that Connect puts in its hello as 0x0A010203: the bytes 0A, 01, 02 and 03
  // read as 10.1.2.3. The public address is instead the loopback one that the connection comes
  // from.
  EXPECT_EQ((*hs)["ip"], "10.1.2.3");
  EXPECT_EQ((*hs)["public_ip"], "127.0.0.1");
  EXPECT_EQ((*hs)["cypher_level"], level());
  EXPECT_EQ((*hs)["transfer_key"], agent.keys().TransferKey);
  EXPECT_NE(agent.keys().TransferKey, 0);
  // The key length in bytes is the level divided by 8: 16 for 128, 24 for 192 and 32 for 256.
  // Level 0 still gets a 16-byte key, hence the separate case.
  EXPECT_EQ(agent.keys().SecureKey.size(), level() > 0 ? static_cast<std::size_t>(level() / 8) : 16u);
  EXPECT_EQ(agent.keys().PublicIp, 0x7F000001);
  int conn = hs->value("conn", 0);
  EXPECT_EQ(collector.server().Connections(), std::vector<int>{conn});

  // Time synchronisation: the reply carries the server's clock.
  std::int64_t before = LocalMs();
  ASSERT_FALSE(agent.SendTimeSync(1234));
  auto frame = agent.ReadFrame();
  std::int64_t after = LocalMs();
  ASSERT_TRUE(frame) << frame.Err().Message();
  EXPECT_EQ(frame->Header.Code, net::framecode::kTimeSync);
  std::int64_t server_time = net::ReadTimeSyncReply(frame->Body);
  // The server read its clock somewhere between the two local readings, so its answer must lie
  // between them once both are shifted. With before = 1000 and after = 1020, anything from
  // 5,001,000 to 5,001,020 passes.
  EXPECT_GE(server_time, before + kClockOffset);
  EXPECT_LE(server_time, after + kClockOffset);
  auto sync = collector.WaitForEvent("time_sync");
  ASSERT_TRUE(sync);
  EXPECT_EQ((*sync)["agent_time"], 1234);
  EXPECT_EQ((*sync)["answered"], true);

  // A text record in secure mode, then a disk pack in hide mode that refers to it.
  TextPack texts;
  // The hash is what links the two packs: the disk pack below carries only HashStr("C:"), and the
  // collector can show the text beside it only if this record reached it first.
  texts.records.push_back({textdiv::kDiskDeviceId, HashStr("C:"), "C:"});
  ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, texts));
  SMDiskPerfPack disks;
  disks.Pcode = collector.pcode();
  disks.Oid = 7;
  disks.OS = 2;
  DiskPerf disk;
  disk.DeviceID = HashStr("C:");
  // No text record is sent for 99, so the expected JSON further down has a hash and no text for
  // this field.
  disk.MountPoint = 99;
  // 1 << 30 is 1,073,741,824, which still fits a 32-bit int; one more shift would not.
  disk.TotalSpace = 1 << 30;
  disks.Disk.push_back(disk);
  ASSERT_FALSE(agent.SendPack(net::framecode::kHide, disks));
  auto got =
      collector.WaitFor([](json e) { return e["event"] == "pack" && e["pack"]["type"] == "SMDiskPerfPack"; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["mode"], "hide");
  EXPECT_EQ((*got)["conn"], conn);
  // This reference points into the event held by got, so it must not be used once got is assigned
  // again for the ping.
  const json& d = (*got)["pack"]["fields"]["Disk"][0];
  EXPECT_EQ(d["DeviceID"], (json{{"hash", HashStr("C:")}, {"text", "C:"}}));
  EXPECT_EQ(d["MountPoint"], (json{{"hash", 99}}));
  EXPECT_EQ(d["TotalSpace"], 1 << 30);
  // The test gives the agent's name only in the hello, so the collector has to carry it over from
  // the handshake to the pack's header.
  EXPECT_EQ((*got)["pack"]["header"]["oname"], "test-agent");

  SMPingPack ping;
  ping.IP = 0x0A010203;
  ping.OS = 2;
  ping.Core = 8;
  ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, ping));
  got = collector.WaitFor([](json e) { return e["event"] == "pack" && e["pack"]["type"] == "SMPingPack"; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["mode"], "secure");
  // Comparing the whole object also fails on an extra or missing field, which checks on single
  // fields would let through.
  EXPECT_EQ((*got)["pack"]["fields"], (json{{"IP", "10.1.2.3"}, {"OS", 2}, {"Core", 8}}));
}

TEST_P(SessionAtLevel, KeepAliveIsAnsweredInSecureMode) {
  TestAgent agent = ConnectedAgent();
  ParamPack keep_alive;
  keep_alive.Pcode = collector.pcode();
  keep_alive.Oid = 7;
  // The collector is expected to take a ParamPack with this Id as a keep-alive and to answer it
  // with the same Id.
  keep_alive.Id = 1;
  ASSERT_FALSE(agent.SendPack(net::framecode::kPlain, keep_alive));

  auto frame = agent.ReadFrame();
  ASSERT_TRUE(frame) << frame.Err().Message();
  // The request went out plain, so the secure code shows that the answer's mode is not copied from
  // the request.
  EXPECT_EQ(frame->Header.Code, net::framecode::kSecure);
  EXPECT_EQ(frame->Header.TransferKey, agent.keys().TransferKey);
  // The body is unprotected by hand, not through ReadPack, because ReadPack hides the frame header
  // that the two checks above need.
  net::Unprotected body = net::UnprotectBody(frame->Header.Code, frame->Header.TransferKey, frame->Body,
                                             level(), agent.keys().TransferKey, agent.session());
  ASSERT_EQ(body.Fate, net::BodyFate::kPack);
  auto pack = ToPack(body.Body);
  // Two things can go wrong here: parsing may fail, or the result may hold a null pointer. The
  // cast below needs both ruled out, and its pointer stays valid only as long as pack owns the
  // object.
  ASSERT_TRUE(pack && *pack);
  auto* answer = dynamic_cast<ParamPack*>(pack->get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Id, 1);
  EXPECT_EQ(answer->Pcode, collector.pcode());
  EXPECT_EQ(answer->Oid, 7);

  auto event = collector.WaitForEvent("keep_alive");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["mode"], "plain");
  EXPECT_EQ((*event)["answered"], true);
}

TEST_P(SessionAtLevel, WrongTransferKeyIsDroppedAndTheSessionGoesOn) {
  TestAgent agent = ConnectedAgent();
  SMPingPack ping;
  ping.Core = 1;
  // Only the key in the frame header is altered; the body is still protected with the real session
  // cypher, so nothing but the key comparison can reject this frame. Core tells the two pings
  // apart: 1 for the forged one, 2 for the good one.
  ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, ping, agent.keys().TransferKey + 1));
  ping.Core = 2;
  ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, ping));

  auto dropped =
      collector.WaitFor([](json e) { return e["event"] == "error" && e["error"] == "wrong transfer key"; });
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["action"], "dropped");
  auto got = collector.WaitFor([](json e) { return e["event"] == "pack"; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["pack"]["fields"]["Core"], 2);
  // Both pings travel on one connection in order, so once the second has been reported the first
  // has already been dealt with. That makes it meaningful to look for the absence of Core 1 here.
  for (const json& e : collector.Events()) {
    if (e["event"] == "pack") {
      EXPECT_NE(e["pack"]["fields"]["Core"], 1);
    }
  }
}

TEST_P(SessionAtLevel, FrameForAnotherProjectClosesTheSession) {
  TestAgent agent = ConnectedAgent();
  SMPingPack ping;
  // The nullopt keeps the session's own transfer key, so the project number, one too high, is the
  // only thing wrong with the frame.
  ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, ping, std::nullopt, collector.pcode() + 1));
  auto error = collector.WaitFor([](json e) { return e["event"] == "error" && e["action"] == "closed"; });
  ASSERT_TRUE(error);
  // The event names the project found in the frame, not the collector's own.
  EXPECT_EQ((*error)["pcode"], collector.pcode() + 1);
  auto gone = collector.WaitForEvent("disconnected");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["reason"], "frame for another project or agent");
  auto frame = agent.ReadFrame();
  EXPECT_FALSE(frame.Ok());
  EXPECT_TRUE(collector.server().Connections().empty());
}

TEST_P(SessionAtLevel, ControlRequestGetsItsReply) {
  TestAgent agent = ConnectedAgent();
  int conn = ConnOf(7);
  // Checked before the responder thread starts, since without a session the request would have
  // nowhere to go.
  ASSERT_GT(conn, 0);

  // The agent side: answer the first request as the control handler does.
  std::jthread responder([&] {
    auto pack = agent.ReadPack();
    ASSERT_TRUE(pack && *pack) << (pack ? "discarded" : pack.Err().Message());
    auto* request = dynamic_cast<ParamPack*>(pack->get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetString("cmd"), "list");
    // The request number moves to Response and Request becomes 0, which is what marks the pack as
    // a reply. If N arrives in Request, the pack goes back with Request 0 and Response N, and the
    // collector matches N to the waiting call.
    request->Response = request->Request;
    request->Request = 0;
    request->PutString("answer", "here");
    ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, *request));
  });
  ParamPack request;
  request.Id = 33;
  request.PutString("cmd", "list");
  // Request blocks until the reply comes or five seconds pass, so the agent has to answer from
  // another thread. The test sets no request number itself; the checks below expect a non-zero
  // one, and expect "cmd" to survive because the agent answers with the same pack.
  auto reply = collector.server().Request(conn, request, 5s);
  responder.join();
  ASSERT_TRUE(reply) << reply.Err().Message();
  EXPECT_EQ((*reply)["type"], "ParamPack");
  EXPECT_EQ((*reply)["fields"]["Id"], 33);
  EXPECT_EQ((*reply)["fields"]["Request"], 0);
  EXPECT_NE((*reply)["fields"]["Response"], 0);
  EXPECT_EQ((*reply)["fields"]["params"], (json{{"cmd", "list"}, {"answer", "here"}}));
  auto event = collector.WaitForEvent("reply");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["request"], (*reply)["fields"]["Response"]);
}

// Test names may hold only letters, digits and underscores, so the level is turned into a suffix
// such as Level128.
INSTANTIATE_TEST_SUITE_P(Levels, SessionAtLevel, ::testing::Values(0, 128, 192, 256),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

// Hellos the collector refuses: each closes the connection without a reply.
struct RefusedHello {
  const char* name;
  int agent_level;
  bool other_project;
  bool other_key;
  // Only the start of the expected message, so the collector may add details after it.
  const char* error;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedHello& c, std::ostream* os) { *os << c.name; }

class RefusedHelloTest : public ::testing::TestWithParam<RefusedHello> {};

TEST_P(RefusedHelloTest, ClosesWithoutKeys) {
  RunningCollector collector(128);
  const RefusedHello& c = GetParam();
  TestAgent agent(collector.port(), collector.pcode() + (c.other_project ? 1 : 0),
                  c.other_key ? Bytes(16, 0x55) : collector.secure_key(), c.agent_level);
  // An Error converts to true when it holds a failure, so this expects Connect to fail.
  EXPECT_TRUE(agent.Connect());
  auto error = collector.WaitForEvent("error");
  ASSERT_TRUE(error);
  // rfind with position 0 can match only at the very start, so a result of 0 means the message
  // begins with c.error.
  EXPECT_EQ((*error)["error"].get<std::string>().rfind(c.error, 0), 0u) << *error;
  EXPECT_EQ((*error)["action"], "closed");
  EXPECT_TRUE(collector.WaitForEvent("disconnected"));
  EXPECT_TRUE(collector.server().Connections().empty());
}

// Each case departs from the collector in one respect only, be it level 256 against 128, the next
// project number or another key, so the reported error can be tied to that difference.
INSTANTIATE_TEST_SUITE_P(
    Hellos, RefusedHelloTest,
    ::testing::Values(RefusedHello{"OtherLevel", 256, false, false, "cypher level mismatch"},
                      RefusedHello{"OtherProject", 128, true, false, "hello for another project"},
                      RefusedHello{"OtherKey", 128, false, true, "bad hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectorSession, FirstFrameMustBeABoundedHello) {
  RunningCollector collector(128);
  {
    TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
    // Dial opens the connection without a hello, which leaves the test free to choose the first
    // frame.
    ASSERT_FALSE(agent.Dial());
    ASSERT_FALSE(agent.Write(agent.Frame(net::framecode::kSecure, Bytes(16, 0))));
    auto error = collector.WaitForEvent("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["error"], "first frame is not a hello");
  }
  {
    // A hello announcing more than the hello limit is refused from its header alone.
    TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
    ASSERT_FALSE(agent.Dial());
    Bytes header = net::EncodeFrame(net::framecode::kHello128, collector.pcode(), 7, 0, {});
    // The length field starts at index 18 with its most significant byte, so this one change turns
    // an announced length of 0 into 2,130,706,432. No body follows, so a collector that waited for
    // one would not report the error.
    header[18] = 0x7F;  // body length 0x7F000000
    ASSERT_FALSE(agent.Write(header));
    auto error = collector.WaitFor([](json e) {
      return e["event"] == "error" &&
             e["error"].get<std::string>().rfind("no hello: frame body length", 0) == 0;
    });
    EXPECT_TRUE(error);
    EXPECT_FALSE(agent.ReadFrame().Ok());
  }
}

TEST(CollectorSession, AnyLevelAcceptsWhatTheAgentAnnounces) {
  // Level -1 fixes no level, so the session takes the 192 from the agent's hello.
  RunningCollector collector(-1);
  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 192);
  ASSERT_FALSE(agent.Connect());
  auto hs = collector.WaitForEvent("handshake");
  ASSERT_TRUE(hs);
  EXPECT_EQ((*hs)["cypher_level"], 192);
}

TEST(CollectorSession, BadBodiesAreReportedAndTheSessionGoesOn) {
  RunningCollector collector(128);
  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
  ASSERT_FALSE(agent.Connect());
  // An unknown pack type, then a ParamPack whose first value has no known type.
  ASSERT_FALSE(agent.Write(agent.Frame(net::framecode::kPlain, Bytes{0x7F, 0x7F, 0, 0})));
  Bytes broken = {0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0,    0,    0,    0,   0,
                  0,    0,    0,    0, 0, 0, 0, 0, 0x01, 0x01, 0x01, 'k', 99};
  // Plain mode lets the bytes reach the pack parser exactly as written.
  ASSERT_FALSE(agent.Write(agent.Frame(net::framecode::kPlain, broken)));
  SMPingPack ping;
  ping.Core = 3;
  // A valid ping sent last on the same connection shows that the two bad bodies before it did not
  // end the session.
  ASSERT_FALSE(agent.SendPack(net::framecode::kHide, ping));

  auto unknown =
      collector.WaitFor([](json e) { return e["event"] == "error" && e["error"] == "unknown pack type"; });
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["pack_type"], 0x7F7F);
  auto parse = collector.WaitFor([](json e) {
    return e["event"] == "error" && e["error"].get<std::string>().rfind("Pack parse error ", 0) == 0;
  });
  EXPECT_TRUE(parse);
  auto got = collector.WaitForEvent("pack");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["pack"]["fields"]["Core"], 3);
}

TEST(CollectorSession, SilentSessionsAreClosedAndClosingAgentsReported) {
  // The agent sends nothing after its handshake, so the 50 ms limit is what ends the session, and
  // the reason text repeats that number.
  RunningCollector collector(128, [](ServerOptions& o) { o.idle_timeout = 50ms; });
  {
    TestAgent quiet(collector.port(), collector.pcode(), collector.secure_key(), 128, 1);
    ASSERT_FALSE(quiet.Connect());
    auto gone = collector.WaitFor([](json e) { return e["event"] == "disconnected"; });
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["reason"], "no frame for 50 ms");
  }
  // With a timeout of 0 silence must not end the session, which leaves the agent's own close as
  // the expected reason.
  RunningCollector patient(128, [](ServerOptions& o) { o.idle_timeout = 0ms; });
  {
    TestAgent leaving(patient.port(), patient.pcode(), patient.secure_key(), 128, 2);
    ASSERT_FALSE(leaving.Connect());
    ASSERT_TRUE(patient.WaitForEvent("handshake"));
    leaving.conn().Close();
  }
  auto gone = patient.WaitForEvent("disconnected");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["reason"], "closed by the agent");
}

TEST(CollectorSession, TestsCanSendPacksAndRawFrames) {
  RunningCollector collector(128);
  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
  ASSERT_FALSE(agent.Connect());
  auto hs = collector.WaitForEvent("handshake");
  ASSERT_TRUE(hs);
  int conn = hs->value("conn", 0);

  ParamPack pack;
  pack.Id = 99;
  ASSERT_FALSE(collector.server().SendPack(conn, net::framecode::kHide, pack));
  auto got = agent.ReadPack();
  ASSERT_TRUE(got && *got);
  // The cast to a reference throws if the pack has another type, and GoogleTest reports the
  // exception as a failure.
  EXPECT_EQ(dynamic_cast<ParamPack&>(**got).Id, 99);

  // A forged transfer key: the agent drops the frame.
  ASSERT_FALSE(
      collector.server().SendPack(conn, net::framecode::kSecure, pack, agent.keys().TransferKey ^ 1));
  // ReadFrame is used because ReadPack turns each discarded body into the same null, while this
  // check needs the exact fate. Flipping the lowest bit with ^ 1 gives a key that is sure to
  // differ from the real one.
  auto forged = agent.ReadFrame();
  ASSERT_TRUE(forged);
  EXPECT_EQ(net::UnprotectBody(forged->Header.Code, forged->Header.TransferKey, forged->Body, 128,
                               agent.keys().TransferKey, agent.session())
                .Fate,
            net::BodyFate::kWrongTransferKey);

  // Code, project, agent and key are arbitrary and the body is unprotected: SendRaw has to pass
  // the bytes on without fitting them to the session.
  Bytes raw = net::EncodeFrame(3, 1, 2, 3, Bytes{4, 5});
  ASSERT_FALSE(collector.server().SendRaw(conn, raw));
  auto frame = agent.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Header.Code, 3);
  EXPECT_EQ(frame->Header.Pcode, 1);
  EXPECT_EQ(frame->Body, (Bytes{4, 5}));

  // No session has this number, so an error is expected.
  EXPECT_TRUE(collector.server().SendRaw(conn + 100, raw));
}

TEST(CollectorSession, ServesSeveralAgentsAtOnce) {
  RunningCollector collector(128);
  TestAgent first(collector.port(), collector.pcode(), collector.secure_key(), 128, 1, "first");
  TestAgent second(collector.port(), collector.pcode(), collector.secure_key(), 128, 2, "second");
  ASSERT_FALSE(first.Connect());
  ASSERT_FALSE(second.Connect());
  ASSERT_TRUE(collector.WaitFor([](json e) { return e["event"] == "handshake" && e["oid"] == 2; }));
  // The handshake event can come just before the server lists the session as ready.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The loop polls until both sessions are listed; the deadline turns a missing session into a
  // failed check below instead of an endless wait.
  while (collector.server().Connections().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(collector.server().Connections().size(), 2u);
  EXPECT_NE(first.keys().TransferKey, second.keys().TransferKey);

  SMPingPack ping;
  ping.Oid = 2;
  // The agents send in the opposite order to their connecting, so a collector that paired packs
  // with sessions by order would fail the conn comparison below.
  ASSERT_FALSE(second.SendPack(net::framecode::kSecure, ping));
  ping.Oid = 1;
  ASSERT_FALSE(first.SendPack(net::framecode::kSecure, ping));
  for (std::int32_t oid : {1, 2}) {
    auto hs = collector.WaitFor([&](json e) { return e["event"] == "handshake" && e["oid"] == oid; });
    auto got =
        collector.WaitFor([&](json e) { return e["event"] == "pack" && e["pack"]["header"]["oid"] == oid; });
    ASSERT_TRUE(hs && got);
    EXPECT_EQ((*got)["conn"], (*hs)["conn"]);
  }
}

TEST(CollectorSession, ConnectionsPastTheMostAgentsAreRefusedAndReported) {
  RunningCollector collector(128, [](ServerOptions& o) { o.max_sessions = 1; });
  TestAgent first(collector.port(), collector.pcode(), collector.secure_key(), 128, 1, "first");
  // The first agent has its keys before the second one dials, so the single place is already
  // taken.
  ASSERT_FALSE(first.Connect());
  TestAgent second(collector.port(), collector.pcode(), collector.secure_key(), 128, 2, "second");
  EXPECT_TRUE(second.Connect());  // closed before its handshake
  EXPECT_TRUE(collector.WaitFor([](json e) { return e["event"] == "error" && e["error"] == "too many agents"; }));
  auto deadline = std::chrono::steady_clock::now() + 5s;  // listed once its handshake is done
  while (collector.server().Connections().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(collector.server().Connections().size(), 1u);
}

}  // namespace
}  // namespace ostrel::collector::testing
