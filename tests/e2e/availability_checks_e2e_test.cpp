// The agent's availability checks reported to the development collector: the down check
// with its hello listener, the web check and the service states.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "agent/check/tiny_http_server.h"
#include "collector/collector_fixture.h"
#include "e2e/agent_process.h"
#include "io/net_helpers.h"
#include "platform/service_states.h"
#include "platform/tcp.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using check::testing::TinyHttpServer;
using collector::testing::RunningCollector;
using json = nlohmann::json;
using testing::AgentProcess;

// Runs the agent as a separate process against a collector, a web server and an open port that the
// test sets up, then asserts on the packs the collector received. The configuration files go to a
// temporary home before the agent starts, and the handshake has to arrive before packs are
// awaited. IsPack picks packs by code out of the collector's events, and FreePort supplies both
// the port that must refuse connections and the one the agent is to listen on.
bool IsPack(const json& e, int code) {
  // The event name is tested first because a lookup with [] on const json needs the key to exist.
  return e.value("event", "") == "pack" && e["pack"].value("code", 0) == code;
}

// A loopback port nobody listens on right now.
int FreePort() { return std::move(*platform::ListenTcp("127.0.0.1", 0))->Port(); }

TEST(AvailabilityChecksEndToEnd, DownCheckWebCheckAndServicesReachTheCollector) {
  RunningCollector collector(128);
  TinyHttpServer web([](int) { return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(200)}; });
  auto up = std::move(*platform::ListenTcp("127.0.0.1", 0));
  // FreePort's listener closes as it returns, so connections here are refused, while up stays open
  // to the end of the test.
  const int down_port = FreePort();
  const int peer_port = FreePort();
  ostrel::testing::TempDir home;
  {
    std::ofstream conf(home.File("ostrel.conf"));
    conf << "license=" << collector.license()
         << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << collector.port()
         << "\ndowncheck.enabled=true\ndowncheck.interval=5000\ndowncheck.timeout=2000\n"
         << "downcheck.target=up:127.0.0.1:" << up->Port() << ",down:127.0.0.1:" << down_port << "\n"
         << "peer.port=" << peer_port << "\nwebcheck.interval=2000\n";
    std::ofstream(home.File("webcheck.conf")) << "# the test's server\n" << web.Url("/status") << "\n";
  }
  AgentProcess agent(home.path().string(), "foreground");
  ASSERT_TRUE(collector.WaitForEvent("handshake", 0, 20s));

  auto down = collector.WaitFor([](const json& e) { return IsPack(e, 12294); }, 30s);
  ASSERT_TRUE(down);
  const json& fields = (*down)["pack"]["fields"];
  EXPECT_EQ(fields.value("ver", 0), 1);
  ASSERT_EQ(fields["Records"].size(), 2u) << fields.dump();
  for (const auto& r : fields["Records"]) {
    // Ok must be true for the record named up and false for the other; a missing Ok reads as
    // false.
    EXPECT_EQ(r.value("Ok", false), r.value("Name", "") == "up") << r.dump();
  }

  auto ext = collector.WaitFor([](const json& e) { return IsPack(e, 5632); }, 30s);
  ASSERT_TRUE(ext);
  const json& resolved = (*ext)["pack"]["fields"]["resolved"];
  ASSERT_TRUE(resolved.contains(web.Url("/status"))) << (*ext).dump();
  const json& metrics = resolved[web.Url("/status")];
  EXPECT_EQ(metrics.value("webcheck.ping.status_code", 0.0), 200.0) << metrics.dump();
  EXPECT_EQ(metrics.value("webcheck.ping.online", 0.0), 1.0);
  // The default of -1 makes a missing metric fail, where 0 would pass.
  EXPECT_GE(metrics.value("webcheck.ping.response_time", -1.0), 0.0);

  // The agent answers on its peer port with the project code and its agent id.
  auto conn = platform::DialTcp("127.0.0.1", peer_port, 2s);
  ASSERT_TRUE(conn) << conn.Err().Message();
  (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
  NetReadHelper in(**conn);
  auto pcode = in.ReadLong();
  ASSERT_TRUE(pcode);
  EXPECT_EQ(*pcode, collector.pcode());
  // Only the project code's value is compared; the id just has to be readable.
  EXPECT_TRUE(in.ReadInt());

  std::vector<platform::Win32_Service> rows;
  // A true result is an error here, so the test ends without the service check.
  if (platform::ListServiceStates(rows)) {
    std::cout << "[ no system bus here: no windows_service packs to wait for ]" << std::endl;
    return;
  }
  EXPECT_TRUE(collector.WaitFor(
      [](const json& e) {
        return IsPack(e, 5633) && e["pack"]["fields"].value("Category", "") == "windows_service";
      },
      30s));
}

}  // namespace
}  // namespace ostrel
