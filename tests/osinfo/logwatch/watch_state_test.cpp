// The log watcher's state file: written and read back, and refused whole when it is not
// one the agent wrote.
#include "osinfo/logwatch/watch_state.h"

#include <gtest/gtest.h>

#include "util/temp_dir.h"

namespace ostrel::osinfo {
namespace {

TEST(WatchState, WrittenStateReadsBackTheSame) {
  ostrel::testing::TempDir dir;
  const std::string path = dir.File("logwatch.state");
  WatchState state;
  state.Host = "web 1";
  // The length 14 is given because the text holds a NUL, at which a plain literal would end. NUL,
  // a byte that is not UTF-8 and a newline must all survive the file's line format.
  state.Files.push_back(SavedFile{"/var/log/app-%Y.log", "/var/log/app-2026.log", {2049, 1234567}, 4096,
                                  std::string("2026-12-16 \x00\xff\n", 14)});
  state.Files.push_back(SavedFile{"C:\\logs\\*.log", "C:\\logs\\a b.log", {7, 8}, 0, ""});
  state.Logs.push_back(SavedLog{"Application", "cursor:s=0123;i=4f;b=ab;m=1;t=5;x=6"});
  // The largest unsigned 32-bit number, which a signed 32-bit reading could not hold.
  state.Logs.push_back(SavedLog{"my app.service", "record:4294967295"});
  ASSERT_FALSE(WriteWatchState(path, state));
  auto back = ReadWatchState(path);
  ASSERT_TRUE(back) << back.Err().Message();
  EXPECT_EQ(*back, state);
  // A state file that does not exist is no error: it reads as an empty state.
  auto none = ReadWatchState(dir.File("absent.state"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Files.empty());
}

TEST(WatchState, TextsNotWrittenByTheAgentAreRefused) {
  // In the file, texts are written as hex: host "h" is 68, "n" is 6e, "p" is 70 and "ab" is 6162.
  // The handwritten cases below are variations on such a state.
  const std::string good = FormatWatchState(WatchState{"h", {SavedFile{"n", "p", {1, 2}, 3, "ab"}}, {}});
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another program's file", "hello\n"},
      {"cut short", good.substr(0, good.size() - 5)},
      {"a negative position", "ostrel log watch state 1\nhost 68\nfile 6e 70 1 2 -3 6162\nend\n"},
      {"bad hex", "ostrel log watch state 1\nhost 68\nfile 6x 70 1 2 3 6162\nend\n"},
      {"a missing field", "ostrel log watch state 1\nhost 68\nfile 6e 70 1 2 3\nend\n"},
      {"a log line without its position", "ostrel log watch state 1\nhost 68\nlog 6e\nend\n"},
      {"a log line without its name", "ostrel log watch state 1\nhost 68\nlog  6e\nend\n"},
  };
  // The control case: the unaltered text parses, so a refusal below comes from what was changed.
  ASSERT_TRUE(ParseWatchState(good));
  for (const Case& c : cases) EXPECT_FALSE(ParseWatchState(c.text)) << c.name;
}

}  // namespace
}  // namespace ostrel::osinfo
