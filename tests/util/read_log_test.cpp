/*
 * Checks how ReadLog cuts a window of whole lines out of a log file. A caller gives a byte
 * position and a length, and gets the text plus two positions for paging: before for the preceding
 * window and next for the following one. The tables fix these numbers for the edges of a file, and
 * two further tests cover overlong lines and unreadable paths.
 */
#include "util/read_log.h"

#include <gtest/gtest.h>

#include <string>

#include "util/temp_dir.h"

namespace ostrel {
namespace {

std::string Repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

struct Case {
  const char* name;
  std::string content;
  std::int64_t position, length;
  std::int64_t before, next;
  std::string text;
};

TEST(ReadLog, Windows) {
  std::string lines = "l0001\nl0002\nl0003\nl0004\nl0005\nl0006\nl0007\nl0008\nl0009\nl0010\n";
  std::string crlf = "l0001\r\nl0002\r\nl0003\r\n";
  std::string hundred = Repeat("123456789\n", 10);
  // A line begun inside the length is read to its end: 10 bytes from 0 reach into the second
  // 6-byte line, so next is 12. In the CR LF text next is 14, as the dropped CRs still count. The
  // tail of 40 in 100 bytes starts at 60, so before is 20 and next is -1. From position 3 with
  // length 4, before stops at 0, whereas a tail longer than the file gives a negative one.
  const Case cases[] = {
      {"head of LF lines", lines, 0, 10, 0, 12, "l0001\nl0002\n"},
      {"head of CRLF lines", crlf, 0, 10, 0, 14, "l0001\nl0002\n"},
      {"middle", lines, 12, 6, 6, 18, "l0003\n"},
      {"tail by negative position", hundred, -1, 40, 20, -1, Repeat("123456789\n", 4)},
      {"position past the end reads the tail", hundred, 100, 20, 60, 100, Repeat("123456789\n", 2)},
      {"end of file before the length", lines, 54, 100, 0, -1, "l0010\n"},
      {"tail longer than the file", "ab\ncd", -1, 100, -100, -1, "ab\ncd\n"},
      {"last line without a line feed", "ab\ncd", 3, 2, 1, 5, "cd\n"},
      {"window starting inside a line", lines, 3, 4, 0, 12, "01\nl0002\n"},
      {"zero length", lines, 6, 0, 6, 6, ""},
      {"negative length reads nothing", lines, 6, -5, 6, 6, ""},
      {"empty file", "", 0, 10, -10, -1, ""},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.File("app.log");
    testing::WriteFile(path, c.content);
    auto window = ReadLog(path, c.position, c.length);
    ASSERT_TRUE(window.Ok()) << c.name << ": " << window.Err().Message();
    EXPECT_EQ(window->before, c.before) << c.name;
    EXPECT_EQ(window->next, c.next) << c.name;
    EXPECT_EQ(window->text, c.text) << c.name;
  }
}

TEST(ReadLog, AVeryLongLineComesInPieces) {
  testing::TempDir dir;
  std::string path = dir.File("long.log");
  testing::WriteFile(path, std::string(70000, 'x') + "\nend\n");
  auto window = ReadLog(path, 0, 65537);
  ASSERT_TRUE(window.Ok());
  // A piece holds at most 65536 characters. The length is one more than that, so reading goes on
  // and fetches the remaining 4464.
  EXPECT_EQ(window->text, std::string(65536, 'x') + "\n" + std::string(70000 - 65536, 'x') + "\n");
  // Counts bytes of the file: 70000 and its line feed, without the line feed added between the
  // pieces.
  EXPECT_EQ(window->next, 70001);
}

TEST(ReadLog, AMissingFileOrADirectoryIsAnError) {
  testing::TempDir dir;
  for (const std::string& path : {dir.File("absent.log"), dir.path().string()}) {
    auto window = ReadLog(path, 0, 10);
    ASSERT_FALSE(window.Ok()) << path;
    EXPECT_FALSE(window.Err().Message().empty());
  }
}

}  // namespace
}  // namespace ostrel
