// The host's event logs on Windows (or Wine): a log name the host does not have is an
// error, never the Application log that OpenEventLogW hands out for unknown names.
#include <gtest/gtest.h>

#include "platform/event_log.h"

namespace ostrel::platform {
namespace {

TEST(WindowsEventLog, UnknownLogNameIsAnErrorThatNamesTheLog) {
  auto logs = HostEventLog();
  auto newest = logs->NewestRecordNumber("NoSuchLogHere");
  ASSERT_FALSE(newest.Ok());
  EXPECT_NE(newest.Err().Message().find("NoSuchLogHere"), std::string::npos) << newest.Err().Message();
  EXPECT_NE(newest.Err().Message().find("no such log"), std::string::npos) << newest.Err().Message();
  auto scan = logs->Scan("NoSuchLogHere", 0, 10, [](const EventLogRecord&) { return true; });
  EXPECT_FALSE(scan.Ok());
}

TEST(WindowsEventLog, KnownLogOpens) {
  auto logs = HostEventLog();
  auto newest = logs->NewestRecordNumber("Application");
  ASSERT_TRUE(newest.Ok()) << newest.Err().Message();
  auto scan = logs->Scan("Application", *newest, 10, [](const EventLogRecord&) { return true; });
  ASSERT_TRUE(scan.Ok()) << scan.Err().Message();
}

}  // namespace
}  // namespace ostrel::platform
