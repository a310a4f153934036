// The UTF-8 text a watched line is matched and reported as.
#include "osinfo/logwatch/line_text.h"

#include <gtest/gtest.h>

namespace ostrel::osinfo {
namespace {

TEST(LineText, BytesThatAreNotUtf8BecomeOneReplacementEach) {
  // U+FFFD, the replacement character, in its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A replacement stands for one bad byte, not for one bad sequence: the overlong C0 AF gives two,
  // the surrogate ED A0 80 gives three. Literals such as "\x80" "a" are split because a hex escape
  // would otherwise take the following letter as another digit.
  const Case cases[] = {
      {"ASCII", "plain ERROR", "plain ERROR"},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Latin-1", "na\xEFve", "na" + r + "ve"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"cut short at the end", "x\xE2\x82", "x" + r + r},
      {"lone continuation", "\x80" "a", r + "a"},
      {"after a long ASCII run", "eight by" "tes more" "\xE9 and \xC3\xA9", "eight bytes more" + r + " and \xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(std::string(AsUtf8(c.in, scratch)), c.out) << c.name;
    // Ties the two functions together: a text counts as valid exactly when the conversion leaves
    // it unchanged.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << c.name;
  }
}

TEST(LineText, ByteOrderMarksAndTheirBeginnings) {
  struct Case {
    std::string head;
    TextEncoding encoding;
    bool pending;
  };
  // A head that could still grow into a mark is pending: FF may be followed by FE. EF followed by
  // "a" can no longer become one, so it is settled as plain UTF-8, and so is the empty head.
  const Case cases[] = {
      {"", TextEncoding::kUtf8, false},
      {"abc", TextEncoding::kUtf8, false},
      {"\xEF\xBB\xBF", TextEncoding::kUtf8Bom, false},
      {"\xFF\xFE" "a", TextEncoding::kUtf16Le, false},
      {"\xFE\xFF", TextEncoding::kUtf16Be, false},
      {"\xFF", TextEncoding::kUtf8, true},
      {"\xEF\xBB", TextEncoding::kUtf8, true},
      {"\xEF" "a", TextEncoding::kUtf8, false},
  };
  for (const Case& c : cases) {
    bool pending = false;
    EXPECT_EQ(EncodingOf(c.head, &pending), c.encoding) << testing::PrintToString(c.head);
    EXPECT_EQ(pending, c.pending) << testing::PrintToString(c.head);
  }
}

}  // namespace
}  // namespace ostrel::osinfo
