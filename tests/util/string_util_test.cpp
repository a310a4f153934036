#include "util/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/string_buffer.h"

namespace ostrel {
namespace {

using Texts = std::vector<std::string>;

TEST(Tokenizer, Cases) {
  struct Case {
    std::string text, delimiters;
    Texts want;
  };
  const Case cases[] = {
      {",a,,b,", ",", {"a", "b"}},
      {",a,,b,", "", {",a,,b,"}},
      {"", ",", {""}},
      {",,,", ",", {}},
      {" a b ;c", " ;", {"a", "b", "c"}},
      {"key = value ", "=", {"key ", " value "}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokenizer(c.text, c.delimiters), c.want) << c.text;
}

TEST(StringInSlice, MatchesWholeElementsOnly) {
  Texts list = {"basic", "full"};
  EXPECT_TRUE(StringInSlice("full", list));
  EXPECT_FALSE(StringInSlice("ful", list));
  EXPECT_FALSE(StringInSlice("Full", list));
  EXPECT_FALSE(StringInSlice("", {}));
}

TEST(StringBuffer, JoinsItsSlotsWhenTheLastIsFilled) {
  StringBuffer b;
  for (int i = 0; i < 151; ++i) b.Append("x");
  EXPECT_EQ(b.Index(), 2);
  EXPECT_EQ(b.ToString(), std::string(151, 'x'));
}

TEST(StringBuffer, IndentsEachAppendedText) {
  StringBuffer b;
  b.Append("{");
  b.SetIndent(2);
  b.Append("a=1");
  b.SetIndent(-1);
  b.Append("}");
  EXPECT_EQ(b.ToString(), "{\t\ta=1}");
}

TEST(Cp949toUtf8, DecodesKoreanText) {
  // "한글 OK" in EUC-KR, then U+B620 which only code page 949 (not plain EUC-KR) has.
  EXPECT_EQ(Cp949toUtf8("\xC7\xD1\xB1\xDB OK"), "\xED\x95\x9C\xEA\xB8\x80 OK");
  EXPECT_EQ(Cp949toUtf8("\x8C\x63"), "\xEB\x98\xA0");
  EXPECT_EQ(Cp949toUtf8(""), "");
}

// Bytes that start no character of code page 949 become U+FFFD one byte at a time, and
// the text around them is kept. (How single bytes the code page leaves unassigned decode
// depends on the platform's table: see the platform tests.)
TEST(Cp949toUtf8, ReplacesBytesThatAreNotCp949) {
  const std::string kBad = "\xEF\xBF\xBD";
  EXPECT_EQ(Cp949toUtf8("a\xC7"), "a" + kBad);  // cut off in the middle of a character
  // A lead byte followed by a byte that cannot trail it, between two whole characters.
  EXPECT_EQ(Cp949toUtf8("\xC7\xD1\xC7 \xB1\xDB"), "\xED\x95\x9C" + kBad + " \xEA\xB8\x80");
}

}  // namespace
}  // namespace ostrel
