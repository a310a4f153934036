// `ostrel-agent -ostrelip=... -license=... test` against loopback servers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <regex>

#include "net/transport_fixture.h"
#include "util/temp_dir.h"

namespace ostrel::net::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the test command with a configuration file that sets the server port.
Outcome RunTestCommand(int port, const std::string& servers) {
  ostrel::testing::TempDir home;
  ostrel::testing::WriteFile(home.File("test.conf"), "ostrel.server.port=" + std::to_string(port) + "\n");
  std::string cmd = "OSTREL_HOME='" + home.path().string() + "' OSTREL_CONFIG=test.conf " +
                    std::string(OSTREL_AGENT_EXE) + " -ostrelip=" + servers + " -license=" + AccessKeyText() +
                    " test 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  Outcome out;
  std::array<char, 512> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.output.append(buf.data(), n);
  int status = pclose(pipe.release());
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

ServerOptions Options(bool answer_time_sync) {
  ServerOptions o;
  o.pcode = kPcode;
  o.secure_key = ProjectKey();
  o.answer_time_sync = answer_time_sync;
  return o;
}

TEST(ConnectionTestCommand, SucceedsSilentlyAgainstAnAnsweringServer) {
  TestServer server(Options(true));
  ASSERT_FALSE(server.Start());
  Outcome out = RunTestCommand(server.Port(), "127.0.0.1");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(out.output, "");
  EXPECT_EQ(server.Handshakes(), 1);
  EXPECT_EQ(server.LastHello().Pcode, kPcode);
}

TEST(ConnectionTestCommand, ClosedPortFailsWithTheFixedPortInTheMessage) {
  int port;
  {
    auto probe = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(probe);
    port = (*probe)->Port();
  }
  Outcome out = RunTestCommand(port, "127.0.0.1");
  EXPECT_EQ(out.status, 1);
  // The fatal logger's date and time, then the message.
  EXPECT_TRUE(std::regex_match(
      out.output, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d connection to 127\.0\.0\.1 6600 failed\n)")))
      << out.output;
}

TEST(ConnectionTestCommand, ServerThatNeverAnswersTimeSyncGivesNoResponse) {
  TestServer server(Options(false));
  ASSERT_FALSE(server.Start());
  Outcome out = RunTestCommand(server.Port(), "127.0.0.1");
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.output.find(" Received no response\n"), std::string::npos) << out.output;
  EXPECT_EQ(server.Handshakes(), 1);
}

}  // namespace
}  // namespace ostrel::net::testing
