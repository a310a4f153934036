/*
 * Pins down the rules for choosing a server, judging and closing a session, and correcting the
 * clock. The rules take the current time and the session's state as arguments, so the tests need
 * neither a server nor a real clock. Tables of cases sit on both sides of the limits, because
 * whether a limit itself still counts differs from rule to rule. Times are in milliseconds.
 */
#include "net/session_rules.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

TEST(SessionRules, HostChangeOnlyWhenNoConfiguredHostRemains) {
  using V = std::vector<std::string>;
  const struct {
    V configured;
    V session;
    bool changed;
  } cases[] = {
      {{}, {"a"}, false},                                      // nothing configured: keep what there is
      {{"a"}, {"a"}, false},      {{"a", "b"}, {"a"}, false},  // a host added
      {{"b"}, {"a", "b"}, false},                              // some removed, not all
      {{"b"}, {"a"}, true},       {{"c", "d"}, {"a", "b"}, true},
      {{"a"}, {}, true},     // a session never connected
      {{"A"}, {"a"}, true},  // compared exactly
  };
  for (const auto& c : cases) {
    // The answer is true when the configured list is not empty and shares no entry with the
    // session's list: b against a and b keeps the session, b against a alone does not.
    EXPECT_EQ(IsHostChanged(c.configured, c.session), c.changed)
        << c.configured.size() << " configured, " << c.session.size() << " in session";
  }
}

TEST(SessionRules, FirstServerIsNowModuloTheListLength) {
  // A length of zero gives index 0 instead of a division by zero.
  EXPECT_EQ(FirstDest(1'700'000'000'000, 0), 0);
  EXPECT_EQ(FirstDest(1'700'000'000'001, 1), 0);
  // The digits of this time sum to 8, so the remainder is 2; two milliseconds later it is 1.
  EXPECT_EQ(FirstDest(1'700'000'000'000, 3), static_cast<int>(1'700'000'000'000 % 3));
  EXPECT_EQ(FirstDest(1'700'000'000'002, 3), static_cast<int>(1'700'000'000'002 % 3));
  // In C++ -1 % 3 is -1, so the remainder has to be shifted into the range 0 to 2.
  EXPECT_EQ(FirstDest(-1, 3), 2);  // never a negative index
}

TEST(SessionRules, SessionHealthWindows) {
  const std::int64_t loaded = 1'000'000;
  const std::int64_t grace = 180'000;
  const std::int64_t silence = 30'000;
  const std::int64_t late = loaded + 10 * grace;  // well past start-up
  const struct {
    const char* name;
    SessionView view;
    std::int64_t now;
    bool ok;
  } cases[] = {
      {"no session object", {false, false, 0, 0}, loaded + 1, false},
      {"start-up grace without connection", {true, false, 0, 0}, loaded + grace, true},
      {"after the grace, not connected", {true, false, 0, 0}, loaded + grace + 1, false},
      {"fresh connection", {true, true, late - grace, 0}, late, true},
      {"fresh session not open", {true, false, late - 1000, 0}, late, false},
      {"old connection, frame 29 s ago", {true, true, late - grace - 1, late - 29'999}, late, true},
      {"old connection, frame 30 s ago", {true, true, late - grace - 1, late - silence}, late, false},
      {"old connection closed", {true, false, 0, late - 1}, late, false},
  };
  for (const auto& c : cases) {
    // The grace period includes its last millisecond, but silence does not: a frame 29,999 ms old
    // is enough and one 30,000 ms old is not. Past start-up, a session that is not open fails
    // however recent its last frame is.
    EXPECT_EQ(IsSessionHealthy(c.view, c.now, loaded, grace, silence), c.ok) << c.name;
  }
}

TEST(SessionRules, SilentSessionIsClosedAfterTheLimit) {
  const std::int64_t t = 60'000;
  const std::int64_t started = 1'000'000;
  const struct {
    const char* name;
    std::int64_t started, last, now;
    bool ping_check;
    bool close;
  } cases[] = {
      {"not connected", 0, 0, started + 10 * t, true, false},
      {"nothing yet, young connection", started, 0, started + t, true, false},
      {"nothing yet, connection older than T", started, 0, started + t + 1, true, true},
      {"last pack before this connection", started, started - 1, started + t + 1, true, true},
      {"61 s of silence", started, started + 1000, started + 1000 + 61'000, true, true},
      {"60 s of silence", started, started + 1000, started + 1000 + t, true, false},
      {"silence without ping check", started, started + 1000, started + 1000 + 61'000, false, false},
      {"nothing at all without ping check", started, 0, started + t + 1, false, true},
  };
  for (const auto& c : cases) {
    // Exactly 60,000 ms is still tolerated. A pack from before the connection started counts as
    // none. Turning the ping check off excuses silence after a first pack, but not a connection
    // that got no pack at all.
    EXPECT_EQ(ShouldCloseSilentSession(c.started, c.last, c.now, c.ping_check, t), c.close) << c.name;
  }
}

TEST(SessionRules, ClockMovesOnlyBeyondOneSecond) {
  const std::int64_t now = 1'700'000'000'000;
  EXPECT_EQ(ClockCorrection(now + 800, now), std::nullopt);
  EXPECT_EQ(ClockCorrection(now + 1000, now), std::nullopt);
  EXPECT_EQ(ClockCorrection(now - 1000, now), std::nullopt);
  // The whole signed difference comes back, not just the part beyond 1000.
  EXPECT_EQ(ClockCorrection(now + 1001, now), 1001);
  EXPECT_EQ(ClockCorrection(now + 1500, now), 1500);
  EXPECT_EQ(ClockCorrection(now - 1500, now), -1500);
}

}  // namespace
}  // namespace ostrel::net
