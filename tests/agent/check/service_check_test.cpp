/*
 * Runs service-check passes with a scripted query, sender and clock, so no service manager is
 * asked. Rows from the query become one TagCountPack apiece, with the name as a tag and the rest
 * as data; a failed query becomes a log line instead. The reason last logged outlives a single
 * pass, which is what keeps repeats quiet.
 */
#include "agent/check/service_check.h"

#include <gtest/gtest.h>

#include "agent/check/check_fixture.h"
#include "util/log_capture.h"

namespace ostrel::check {
namespace {

using platform::Win32_Service;

TEST(ServiceCheck, OnePackPerServiceAllWithTheSameTime) {
  testing::AgentIdentity identity;
  std::vector<std::unique_ptr<Pack>> sent;
  int clock_reads = 0;
  ServiceCheckEnv env;
  env.query = [](std::vector<Win32_Service>& rows) {
    // The fields are exit code, name, process id, start mode, state and status, in that order.
    rows = {{0, "ssh.service", 812, "Auto", "Running", "OK"},
            {1, "nginx.service", 0, "Auto", "Stopped", "Degraded"}};
    return Error();
  };
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  // Each read moves the clock on by 1000, so a pass that read it again for nginx would stamp that
  // pack 2000.
  env.now = [&] { return std::int64_t{1000} + 1000 * clock_reads++; };
  RunServiceCheckPass(env);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(clock_reads, 1);
  auto& first = dynamic_cast<TagCountPack&>(*sent[0]);
  auto& second = dynamic_cast<TagCountPack&>(*sent[1]);
  EXPECT_EQ(first.Category, "windows_service");
  EXPECT_EQ(first.Time, 1000);
  EXPECT_EQ(second.Time, 1000);
  EXPECT_EQ(first.Pcode, testing::kPcode);
  EXPECT_EQ(first.Oid, testing::kOid);
  EXPECT_EQ(first.Tags->ToString(), "{name=ssh.service}");
  EXPECT_EQ(first.Data->ToString(), "{startMode=Auto, processId=812, state=Running, status=OK, exitCode=0}");
  EXPECT_EQ(second.Data->ToString(),
            "{startMode=Auto, processId=0, state=Stopped, status=Degraded, exitCode=1}");
}

// Without the service manager there are no rows: the reason is said once, not every pass,
// and again only when it changes.
TEST(ServiceCheck, FailedQuerySendsNothingAndSaysWhyOnce) {
  ostrel::testing::LogCapture log(false);
  std::vector<std::unique_ptr<Pack>> sent;
  std::string why = "service states: no system bus: No such file or directory (is D-Bus running?)";
  ServiceCheckEnv env;
  // why is captured by reference, so assigning a new text below changes what the next pass is
  // told.
  env.query = [&](std::vector<Win32_Service>&) { return Error(why); };
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  for (int i = 0; i < 3; ++i) RunServiceCheckPass(env);
  EXPECT_TRUE(sent.empty());
  std::string text = log.Text();
  ASSERT_NE(text.find(why), std::string::npos) << text;
  EXPECT_EQ(text.find(why), text.rfind(why)) << text;
  why = "service states: systemd ListUnits failed: Access denied";
  RunServiceCheckPass(env);
  EXPECT_NE(log.Text().find(why), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace ostrel::check
