/*
 * Checks that uptime text becomes whole milliseconds taken from its first number, and that text
 * not starting with a digit gives no value.
 */
#include "platform/linux/uptime_parse.h"

#include <gtest/gtest.h>

namespace ostrel::platform::procfs {
namespace {

TEST(UptimeParse, MillisecondsFromTheFirstNumber) {
  // Digits past the third decimal are cut, not rounded: 7.1239 gives 7123.
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"350735.47 234388.90\n", 350735470},
      {"12.34 1.00\n", 12340},  // a double times 1000 gives 12339
      {"0.05 0.00", 50},
      {"5 1", 5000},
      {"7.1239 0", 7123},
      {"9.", 9000},
      {"", std::nullopt},
      {"uptime", std::nullopt},
      {"-1.00 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUptimeMillis(c.text), c.millis) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ostrel::platform::procfs
