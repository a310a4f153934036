// `ostrel-agent -ostrelip=... -license=... test` against loopback servers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <regex>

#include "collector/collector_fixture.h"
#include "platform/tcp.h"
#include "util/temp_dir.h"

namespace ostrel::net {
namespace {

// A status of -1 stands for a command that did not exit normally, for example one ended by a
// signal.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the test command with a configuration file that sets the server port.
Outcome RunTestCommand(int port, const std::string& servers, const std::string& license) {
  // Has to live until the command is done, since the directory holds the configuration file and is
  // the agent's home.
  ostrel::testing::TempDir home;
  ostrel::testing::WriteFile(home.File("test.conf"), "ostrel.server.port=" + std::to_string(port) + "\n");
  // popen reads standard output only, so 2>&1 brings error messages into the same text. Tests that
  // expect empty output therefore cover both streams.
  std::string cmd = "OSTREL_HOME='" + home.path().string() + "' OSTREL_CONFIG=test.conf " +
                    std::string(OSTREL_AGENT_EXE) + " -ostrelip=" + servers + " -license=" + license +
                    " test 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  Outcome out;
  std::array<char, 512> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.output.append(buf.data(), n);
  // release() takes the stream from the smart pointer, so it is closed once and the command's wait
  // status is kept. For an exit code of 1, WEXITSTATUS extracts 1 from the packed status.
  int status = pclose(pipe.release());
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

using collector::testing::RunningCollector;

TEST(ConnectionTestCommand, SucceedsSilentlyAgainstAnAnsweringServer) {
  RunningCollector collector;
  Outcome out = RunTestCommand(collector.port(), "127.0.0.1", collector.license());
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(out.output, "");
  auto handshake = collector.WaitForEvent("handshake");
  ASSERT_TRUE(handshake);
  EXPECT_EQ((*handshake)["pcode"], collector.pcode());
  EXPECT_TRUE(collector.WaitForEvent("time_sync"));
}

TEST(ConnectionTestCommand, ClosedPortFailsWithTheFixedPortInTheMessage) {
  int port;
  {
    // Listening on port 0 yields a free port number. The listener closes at the end of the block,
    // so the command then finds nothing there.
    auto probe = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(probe);
    port = (*probe)->Port();
  }
  Outcome out = RunTestCommand(port, "127.0.0.1", license::Make(5, Bytes(16, 1)));
  // The command was given the probe's port through its configuration, yet the expected message
  // names 6600.
  EXPECT_EQ(out.status, 1);
  // The fatal logger's date and time, then the message.
  EXPECT_TRUE(std::regex_match(
      out.output, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d connection to 127\.0\.0\.1 6600 failed\n)")))
      << out.output;
}

TEST(ConnectionTestCommand, ServerThatNeverAnswersTimeSyncGivesNoResponse) {
  // The handshake still succeeds, as the last check confirms, so the failure comes from the
  // missing time-sync answer alone.
  RunningCollector collector(128, [](collector::ServerOptions& o) { o.answer_time_sync = false; });
  Outcome out = RunTestCommand(collector.port(), "127.0.0.1", collector.license());
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.output.find(" Received no response\n"), std::string::npos) << out.output;
  EXPECT_TRUE(collector.WaitForEvent("handshake"));
}

}  // namespace
}  // namespace ostrel::net
