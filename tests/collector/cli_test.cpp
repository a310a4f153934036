// The command-line subcommands: access keys, typed request parameters, and a
// control request from the request subcommand through the local socket to an
// agent and back.
#include "collector/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "collector/control.h"
#include "collector/control_socket.h"
#include "collector/json_value.h"
#include "collector_fixture.h"
#include "lang/license/license.h"
#include "lang/pack/param_pack.h"
#include "lang/value/values.h"
#include "test_agent.h"
#include "util/temp_dir.h"

namespace ostrel::collector::testing {
namespace {

// Runs the collector's subcommands as plain functions and checks their exit status and output: 0
// for success, 1 for a request that failed, 2 for bad arguments. The first tests need no
// collector. The ControlRoundTrip tests join the whole path: RunRequest writes to a local control
// socket, its handler passes the message to the collector's server, and a TestAgent connected to
// the collector's port reads the pack and may reply. An agent's handshake must be recorded before
// a request is made, or the collector may not know the agent yet.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Accepts anything callable with arguments and two streams, so plain subcommands, the serve lambda
// and a std::function all fit.
template <typename F>
Outcome Call(F f, const Args& args) {
  std::ostringstream out, err;
  int status = f(args, out, err);
  return {status, out.str(), err.str()};
}

// Drops the newlines at the end of the printed output so that license::Parse is given the bare
// key. An empty string stays empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The 32 hex digits must come back as 16 bytes in the same order. The pcode is larger than 32 bits
// can hold, so a narrower type anywhere on the way would change it.
TEST(LicenseCommand, GivenKeyRoundTrips) {
  Outcome r = Call(RunLicense, {"--pcode", "9876543210", "--key", "00112233445566778899aabbccddeeff"});
  ASSERT_EQ(r.status, 0) << r.err;
  license::AccessKey key = license::Parse(Trimmed(r.out));
  EXPECT_EQ(key.Pcode, 9876543210);
  EXPECT_EQ(key.SecureKey, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                  0xcc, 0xdd, 0xee, 0xff}));
}

TEST(LicenseCommand, RandomKeysOfEachLength) {
  // Each length is made twice from the same arguments, and differing output shows that the key is
  // drawn anew. 128, 192 and 256 bits give 16, 24 and 32 bytes. The negative pcode is valid; only
  // zero is among the refused ones below.
  for (int bits : {128, 192, 256}) {
    Outcome a = Call(RunLicense, {"--pcode", "-5", "--bits", std::to_string(bits)});
    Outcome b = Call(RunLicense, {"--pcode", "-5", "--bits", std::to_string(bits)});
    ASSERT_EQ(a.status, 0) << a.err;
    license::AccessKey key = license::Parse(Trimmed(a.out));
    EXPECT_EQ(key.Pcode, -5);
    EXPECT_EQ(key.SecureKey.size(), static_cast<std::size_t>(bits / 8));
    EXPECT_NE(a.out, b.out);
  }
  // Without --bits the key has 16 bytes, the same as for 128.
  EXPECT_EQ(license::Parse(Trimmed(Call(RunLicense, {"--pcode", "1"}).out)).SecureKey.size(), 16u);
}

TEST(LicenseCommand, RefusesBadArguments) {
  // In order: no pcode, a zero one, one that is no number, a key with an odd count of hex digits,
  // a key that is not hex, an unsupported length, an unknown option, and an option without its
  // value. Nothing may go to the standard output, where a script would take it for a key.
  for (const Args& args : std::vector<Args>{{},
                                            {"--pcode", "0"},
                                            {"--pcode", "x"},
                                            {"--pcode", "1", "--key", "abc"},
                                            {"--pcode", "1", "--key", "zz"},
                                            {"--pcode", "1", "--bits", "64"},
                                            {"--pcode", "1", "--colour", "red"},
                                            {"--pcode"}}) {
    Outcome r = Call(RunLicense, args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty());
  }
}

// --help anywhere among a command's arguments prints its usage and does nothing else (serve
// does not start, request does not look for a collector).
TEST(CommandHelp, EachCommandDescribesItsOptions) {
  BlockingQueue<int> stop(1);
  // RunServe takes a stop queue as a fourth argument; binding it here gives serve the same
  // signature as the other commands in the table.
  auto serve = [&stop](const Args& a, std::ostream& out, std::ostream& err) {
    return RunServe(a, out, err, stop);
  };
  struct Case {
    std::function<int(const Args&, std::ostream&, std::ostream&)> run;
    Args args;
    std::vector<std::string> mentions;
  };
  // Help is placed after other arguments on purpose. The control path of the request case does not
  // exist, so an attempt to connect would end with status 1 instead of 0.
  const Case cases[] = {
      {RunLicense, {"--help"}, {"usage: ostrel-collector license", "--pcode N", "--bits B"}},
      {serve,
       {"--listen", "127.0.0.1:1", "-h"},
       {"usage: ostrel-collector serve", "--license-file FILE", "--out FILE"}},
      {RunRequest,
       {"--control", "/nonexistent", "gc", "--help"},
       {"usage: ostrel-collector request", "--timeout MS"}},
      {RunAgents, {"--help"}, {"usage: ostrel-collector agents", "--control PATH"}},
  };
  for (const auto& c : cases) {
    Outcome r = Call(c.run, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const auto& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m << " in\n" << r.out;
  }
  EXPECT_NE(Usage().find("COMMAND --help"), std::string::npos);
}

TEST(RequestArguments, ValuesAreJsonOrText) {
  struct Case {
    const char* text;
    std::uint8_t type;
    std::string printed;
  };
  // Text that does not parse as JSON is kept as it stands, which is why list, the empty argument
  // and the path with backslashes become text. Quotes inside the argument force text: "5" in
  // quotes is text, a bare 5 is a decimal.
  for (const Case& c : std::vector<Case>{{"list", valuetype::kText, "list"},
                                         {"5", valuetype::kDecimal, "5"},
                                         {"-9000000000", valuetype::kDecimal, "-9000000000"},
                                         {"1.5", valuetype::kDouble, "1.500000"},
                                         {"true", valuetype::kBool, "true"},
                                         {"\"5\"", valuetype::kText, "5"},
                                         {"", valuetype::kText, ""},
                                         {"{\"a\":\"1\"}", valuetype::kMap, "{a=1}"},
                                         {"[\"x\",2]", valuetype::kList, "[x,2]"},
                                         {"null", valuetype::kNull, ""},
                                         {"C:\\logs\\a.log", valuetype::kText, "C:\\logs\\a.log"}}) {
    auto v = JsonToValue(ArgumentJson(c.text));
    ASSERT_TRUE(v.Ok()) << c.text;
    EXPECT_EQ((*v)->GetValueType(), c.type) << c.text;
    EXPECT_EQ((*v)->ToString(), c.printed) << c.text;
  }
  // This is the largest unsigned 64-bit number, more than a signed one can hold, so it is refused
  // and not wrapped to -1.
  EXPECT_FALSE(JsonToValue(json(18446744073709551615ULL)).Ok());
  // Wraps an empty array 300 times; the conversion must return an error for such depth.
  json deep = json::array();
  for (int i = 0; i < 300; ++i) deep = json::array({deep});
  EXPECT_FALSE(JsonToValue(deep).Ok());
}

// A number passes through unchanged, even a negative one, and a name is looked up. The whole text
// must match: "4x" gives nothing, not 4.
TEST(RequestArguments, CommandNamesAndNumbers) {
  EXPECT_EQ(CommandId("4"), 4);
  EXPECT_EQ(CommandId("get-config"), 4);
  EXPECT_EQ(CommandId("remote-cmd"), 33);
  EXPECT_EQ(CommandId("-1"), -1);
  EXPECT_EQ(CommandId("nope"), std::nullopt);
  EXPECT_EQ(CommandId("4x"), std::nullopt);
}

class ControlRoundTrip : public CollectorFixture {
 protected:
  // The base class has already started the collector. The handler keeps a pointer to this fixture
  // and reaches the server through it at each request.
  void SetUp() override {
    auto listener = ControlListener::Start(
        dir.File("control.sock"), [this](const json& m) { return HandleControl(collector.server(), m); });
    ASSERT_TRUE(listener.Ok()) << listener.Err().Message();
    control = std::move(*listener);
  }

  // Destruction runs backwards: the listener, then the directory holding its socket, then the
  // collector in the base class. The handler uses the collector, so the listener has to go first.
  ostrel::testing::TempDir dir;
  std::unique_ptr<ControlListener> control;
};

TEST_F(ControlRoundTrip, RequestSubcommandReachesTheAgentAndPrintsItsReply) {
  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128, 7, "web-01");
  ASSERT_FALSE(agent.Connect());
  ASSERT_TRUE(collector.WaitForEvent("handshake"));

  // RunRequest blocks until the reply arrives, so the agent's side must run on another thread. A
  // failed ASSERT in here leaves only this lambda.
  std::jthread responder([&] {
    auto pack = agent.ReadPack();
    ASSERT_TRUE(pack && *pack);
    auto* request = dynamic_cast<ParamPack*>(pack->get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Id, 14);
    EXPECT_EQ(request->Pcode, collector.pcode());
    EXPECT_EQ(request->Oid, 7);
    EXPECT_NE(request->Request, 0);
    auto config = request->GetMap("config");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetString("a"), "1");
    EXPECT_EQ(ValueAs<DecimalValue>(request->Get("n"))->Val, 5);
    auto args = request->GetList("args");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->GetString(1), "y");
    EXPECT_EQ(request->GetString("cmd"), "exec");
    // The reply is the request pack sent back with its number moved from Request to Response,
    // which ties it to the waiting command. The parameters stay in the pack, so config is expected
    // in the printed reply beside the added "done".
    request->Response = request->Request;
    request->Request = 0;
    request->PutString("done", "yes");
    ASSERT_FALSE(agent.SendPack(net::framecode::kSecure, *request));
  });
  Outcome r = Call(RunRequest, {"--control", control->Path(), "set-config", "config={\"a\":\"1\"}", "n=5",
                                "args=[\"x\",\"y\"]", "cmd=exec"});
  responder.join();
  ASSERT_EQ(r.status, 0) << r.err;
  json reply = json::parse(r.out);
  EXPECT_EQ(reply["type"], "ParamPack");
  EXPECT_EQ(reply["header"]["oname"], "web-01");
  EXPECT_EQ(reply["fields"]["Id"], 14);
  EXPECT_EQ(reply["fields"]["params"]["done"], "yes");
  EXPECT_EQ(reply["fields"]["params"]["config"], (json{{"a", "1"}}));

  Outcome agents = Call(RunAgents, {"--control", control->Path()});
  ASSERT_EQ(agents.status, 0) << agents.err;
  json list = json::parse(agents.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["oname"], "web-01");
  EXPECT_EQ(list[0]["oid"], 7);
}

// Commands the agent never answers are sent and reported at once, as success.
TEST_F(ControlRoundTrip, CommandsWithoutAReplyAreSentAndSucceedAtOnce) {
  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
  ASSERT_FALSE(agent.Connect());
  ASSERT_TRUE(collector.WaitForEvent("handshake"));
  for (const char* id : {"1", "peers", "99"}) {
    // A long time-out: waiting for a reply would show as a failure after 60 s, not at once.
    Outcome r = Call(RunRequest, {"--control", control->Path(), "--timeout", "60000", id});
    EXPECT_EQ(r.status, 0) << id << ": " << r.err;
    EXPECT_EQ(r.out, "sent; no reply expected\n") << id;
    // The command has already returned; the pack waiting on the connection proves that it was
    // really sent.
    auto pack = agent.ReadPack();
    ASSERT_TRUE(pack && *pack) << id;
    auto* request = dynamic_cast<ParamPack*>(pack->get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Id, *CommandId(id));
  }
}

TEST_F(ControlRoundTrip, FailuresAreReported) {
  // Must run before the agent below connects, since it expects that there is none.
  Outcome none = Call(RunRequest, {"--control", control->Path(), "4"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no agent is connected"), std::string::npos) << none.err;

  TestAgent agent(collector.port(), collector.pcode(), collector.secure_key(), 128);
  ASSERT_FALSE(agent.Connect());
  ASSERT_TRUE(collector.WaitForEvent("handshake"));
  // The agent never answers.
  Outcome silent = Call(RunRequest, {"--control", control->Path(), "--timeout", "50", "4"});
  EXPECT_EQ(silent.status, 1);
  EXPECT_NE(silent.err.find("no reply to request"), std::string::npos) << silent.err;

  // --agent takes a connection number, not an agent id, and no connection has this one.
  Outcome wrong_agent = Call(RunRequest, {"--control", control->Path(), "--agent", "999", "4"});
  EXPECT_EQ(wrong_agent.status, 1);
  EXPECT_NE(wrong_agent.err.find("no agent on connection 999"), std::string::npos) << wrong_agent.err;

  // A parameter without "=" and an unknown command name are argument errors, hence 2; a socket
  // that does not exist is a failure to reach the collector, hence 1.
  EXPECT_EQ(Call(RunRequest, {"--control", control->Path(), "4", "novalue"}).status, 2);
  EXPECT_EQ(Call(RunRequest, {"--control", control->Path(), "bogus"}).status, 2);
  EXPECT_EQ(Call(RunRequest, {"--control", dir.File("absent.sock"), "4"}).status, 1);

  // The exchange over the socket succeeds, so the call is Ok; the refusal of the unknown operation
  // is in the reply's own "ok" field.
  auto bad = CallControl(control->Path(), {{"op", "launch"}}, 5s);
  ASSERT_TRUE(bad.Ok());
  EXPECT_EQ((*bad)["ok"], false);
}

TEST_F(ControlRoundTrip, SocketIsPrivateAndASecondCollectorCannotTakeIt) {
  namespace fs = std::filesystem;
  fs::perms perms = fs::status(control->Path()).permissions();
  // Masking with all leaves just the nine permission bits, which must be 0600.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The fixture's listener is still alive on this path, so a second one must fail rather than
  // replace it.
  auto second = ControlListener::Start(control->Path(), [](const json&) { return json::object(); });
  EXPECT_FALSE(second.Ok());
}

}  // namespace
}  // namespace ostrel::collector::testing
