// The agent executable in the foreground against the development collector on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "collector/collector_fixture.h"
#include "e2e/agent_process.h"
#include "lang/pack/param_pack.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using collector::testing::RunningCollector;
using json = nlohmann::json;
using testing::AgentProcess;

// The event name is tested first because other events need not have a "pack" to index. A missing
// code counts as 0 and does not throw.
bool IsPack(const json& e, int code) {
  return e.value("event", "") == "pack" && e["pack"].value("code", 0) == code;
}
// A missing Id also reads as 0, so this can tell packs apart only for ids other than 0.
bool IsParam(const json& e, int id) { return IsPack(e, 256) && e["pack"]["fields"].value("Id", 0) == id; }

TEST(AgentForeground, IntroducesItselfAndReportsTheHost) {
  RunningCollector collector(128);
  testing::TempDir home;
  {
    // The block closes the stream, so the whole configuration is on disk before the agent starts.
    std::ofstream conf(home.File("ostrel.conf"));
    conf << "license=" << collector.license()
         << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << collector.port() << "\n";
  }
  AgentProcess agent(home.path().string(), "foreground");

  ASSERT_TRUE(collector.WaitForEvent("handshake", 0, 20s));
  ASSERT_TRUE(collector.WaitForEvent("time_sync", 0, 10s));
  auto info = collector.WaitFor([](const json& e) { return IsParam(e, 2); }, 20s);
  ASSERT_TRUE(info);
  // Refers into the JSON held by info, which must outlive it.
  const auto& params = (*info)["pack"]["fields"]["params"];
  for (const char* key :
       {"ostrel.version", "ostrel.build", "ostrel.home", "ostrel.name", "ostrel.ip", "ostrel.public_ip",
        "ostrel.pid", "java.start", "os.arch", "os.name", "os.cpucore", "os.cpuvendor", "os.cpusocket",
        "os.memory", "os.release", "sms.starttime", "dazez.createdtime", "dazez.nicinfo"}) {
    // Does not stop at the first missing key, so one run names them all.
    EXPECT_TRUE(params.contains(key)) << key;
  }
  EXPECT_EQ(params.value("ostrel.version", ""), "1.3.7");
  EXPECT_EQ(params.value("os.name", ""), "linux");
  EXPECT_TRUE(collector.WaitFor([](const json& e) { return IsParam(e, 36); }, 10s));
  EXPECT_TRUE(collector.WaitFor([](const json& e) { return IsPack(e, 12306); }, 20s));  // SMPingPack
  EXPECT_TRUE(collector.WaitFor(
      [](const json& e) {
        if (!IsPack(e, 1792)) return false;
        // The wanted record may stand anywhere in the pack, and packs without it are passed over
        // until the limit.
        for (const auto& r : e["pack"]["fields"]["records"])
          if (r.value("Div", 0) == 13) return true;
        return false;
      },
      20s));
  EXPECT_TRUE(collector.WaitForEvent("keep_alive", 0, 20s));
  // The host metrics, their hashes resolved through text records.
  for (int code : {12296, 12289, 12290, 12291, 12292}) {
    // Each code has 30 s of its own, and the code in the message tells which pack did not come.
    EXPECT_TRUE(collector.WaitFor([code](const json& e) { return IsPack(e, code); }, 30s)) << code;
  }
  EXPECT_TRUE(collector.WaitFor(
      [](const json& e) {
        // The size is tested before element 0 is touched, as a pack may list no disks. A "text"
        // member shows that the hash was resolved.
        return IsPack(e, 12289) && e["pack"]["fields"]["Disk"].size() > 0 &&
               e["pack"]["fields"]["Disk"][0]["DeviceID"].contains("text");
      },
      30s));
  EXPECT_TRUE(collector.WaitFor(
      [](const json& e) {
        return IsPack(e, 5633) && e["pack"]["fields"].value("Category", "") == "sm_netstat";
      },
      30s));

  // Control requests over the same session.
  auto hello = collector.WaitForEvent("handshake", 0, 1s);
  ASSERT_TRUE(hello);
  // The handshake was already awaited above, so it is found among the recorded events. Its
  // connection number directs the requests below to this agent's session.
  int conn = (*hello).value("conn", 0);
  // The Id is set before fill runs, so a caller adds only the parameters its request needs.
  auto ask = [&](int id, const std::function<void(ParamPack&)>& fill = {}) {
    ParamPack request;
    request.Id = id;
    if (fill) fill(request);
    return collector.server().Request(conn, request, 10s);
  };
  auto config = ask(4);
  ASSERT_TRUE(config.Ok()) << config.Err().Message();
  EXPECT_EQ((*config)["fields"]["params"].value("ostrel.server.host", ""), "127.0.0.1");
  auto env = ask(12);
  ASSERT_TRUE(env.Ok()) << env.Err().Message();
  // AgentProcess sets this variable between fork and exec, so the value must come from the agent's
  // own environment.
  EXPECT_EQ((*env)["fields"]["params"]["env"].value("OSTREL_HOME", ""), home.path().string());
  auto commands = ask(33, [](ParamPack& p) { p.PutString("cmd", "list"); });
  ASSERT_TRUE(commands.Ok()) << commands.Err().Message();
  EXPECT_TRUE((*commands)["fields"]["params"].contains("result"));
  auto netstat = ask(28);
  ASSERT_TRUE(netstat.Ok()) << netstat.Err().Message();
  EXPECT_TRUE((*netstat)["fields"]["params"]["netstat"].contains("listen"));
  ParamPack unknown;
  // The limit for this request is short because, with no reply coming, all of it is waited out.
  unknown.Id = 99;
  EXPECT_FALSE(collector.server().Request(conn, unknown, 1s).Ok());  // unknown Ids get no reply
  auto again = ask(4);                                               // and the agent still answers afterwards
  EXPECT_TRUE(again.Ok());
  auto gc = ask(13);  // 64-bit integer values
  ASSERT_TRUE(gc.Ok()) << gc.Err().Message();
  EXPECT_GT((*gc)["fields"]["params"]["gc"].value("before-t", 0), 0);
  auto dump = ask(38, [](ParamPack& p) { p.PutString("cmd", "dump"); });
  ASSERT_TRUE(dump.Ok()) << dump.Err().Message();
  // Asked after the dump on purpose: the home directory is new, so the list must show exactly the
  // one file just made.
  auto dumps = ask(38, [](ParamPack& p) { p.PutString("cmd", "list"); });
  ASSERT_TRUE(dumps.Ok()) << dumps.Err().Message();
  EXPECT_EQ((*dumps)["fields"]["params"].value("ok", false), true);
  EXPECT_EQ((*dumps)["fields"]["params"]["files"]["name"].size(), 1u);

  int status = agent.Stop();
  // Both endings are accepted: killed by the SIGTERM that Stop sends, or exiting by itself after
  // it.
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
}

// Installed without a key, the agent cannot connect; once the key is written into the
// configuration it takes it without a restart.
TEST(AgentForeground, TakesAnAccessKeyWrittenAfterTheStart) {
  RunningCollector collector(128);
  testing::TempDir home;
  // Used in both versions of the file, so the added license line is the only difference between
  // them.
  const std::string servers =
      "ostrel.server.host=127.0.0.1\nostrel.server.port=" + std::to_string(collector.port()) + "\n";
  // The temporary stream is closed at the end of the statement, before the agent is started.
  std::ofstream(home.File("ostrel.conf")) << servers;
  AgentProcess agent(home.path().string(), "foreground");
  // Expected to run out, so this always costs 4 s when the test passes.
  EXPECT_FALSE(collector.WaitForEvent("handshake", 0, 4s));
  std::ofstream(home.File("ostrel.conf")) << "license=" << collector.license() << "\n" << servers;
  // The same process is still running, so this handshake can only follow from its noticing the
  // changed file.
  EXPECT_TRUE(collector.WaitForEvent("handshake", 0, 30s));
}

}  // namespace
}  // namespace ostrel
