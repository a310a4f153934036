/*
 * Feeds short texts to the Lexer and compares the items it returns with a table. LexAll decodes
 * the UTF-8 input to code points, pulls items until the end or an error, and hands back their
 * types and texts; the parameterized test then compares them one by one. Positions are left out of
 * the table and have a test of their own at the end.
 */
#include "util/properties/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/properties/encoding.h"

namespace ostrel::properties {
namespace {

struct Expected {
  ItemType type;
  std::string text;
};

std::vector<Expected> LexAll(const std::string& input) {
  std::u32string text = *Decode(input, Encoding::kUtf8);
  Lexer lexer(text);
  std::vector<Expected> out;
  // The bound of 100 items turns a lexer that fails to reach an end into a failed comparison
  // instead of an endless loop.
  for (int guard = 0; guard < 100; ++guard) {
    Item item = lexer.NextItem();
    out.push_back({item.type, item.text});
    // The closing item is stored before the check, so a table row must end with End or E.
    if (item.type == ItemType::kEOF || item.type == ItemType::kError) break;
  }
  return out;
}

constexpr auto K = ItemType::kKey;
constexpr auto V = ItemType::kValue;
constexpr auto C = ItemType::kComment;
constexpr auto E = ItemType::kError;
constexpr auto End = ItemType::kEOF;

struct Case {
  const char* name;
  std::string input;
  std::vector<Expected> items;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LexerCases : public ::testing::TestWithParam<Case> {};

TEST_P(LexerCases, Items) {
  const Case& c = GetParam();
  auto got = LexAll(c.input);
  // Stops here on a difference in length, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(got.size(), c.items.size()) << c.name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, c.items[i].type) << c.name << " item " << i;
    EXPECT_EQ(got[i].text, c.items[i].text) << c.name << " item " << i;
  }
}

// Some rows fix behavior that is easy to break. A line of blanks, or one that starts with a
// separator, gives a value with no key before it. A comment needs its line end: "# last" at the
// end of the text gives no item. A hash starts a comment only in the first column. In the row with
// backslash, CR and LF, the backslash removes just the CR, so the LF still ends the value "a" and
// "b" becomes a key with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Properties, LexerCases,
    ::testing::Values(
        Case{"equals", "key=value\n", {{K, "key"}, {V, "value"}, {End, ""}}},
        Case{"colon", "key:value", {{K, "key"}, {V, "value"}, {End, ""}}},
        Case{"blank only", "key   value", {{K, "key"}, {V, "value"}, {End, ""}}},
        Case{"spaced equals, trailing blanks kept",
             "key \t=  value  \n",
             {{K, "key"}, {V, "value  "}, {End, ""}}},
        Case{"second equals begins the value", "key==v", {{K, "key"}, {V, "=v"}, {End, ""}}},
        Case{"key alone", "key\n", {{K, "key"}, {V, ""}, {End, ""}}},
        Case{"key at end of text", "a=1\nkey", {{K, "a"}, {V, "1"}, {K, "key"}, {V, ""}, {End, ""}}},
        Case{"comments", "# one\n!  two \nk=v\n", {{C, "one"}, {C, "two "}, {K, "k"}, {V, "v"}, {End, ""}}},
        Case{"comment cut by end of text", "k=v\n# last", {{K, "k"}, {V, "v"}, {End, ""}}},
        Case{"hash after indentation is a key", "  # word\n", {{K, "#"}, {V, "word"}, {End, ""}}},
        Case{"hash inside a value", "k=a#b\n", {{K, "k"}, {V, "a#b"}, {End, ""}}},
        Case{"blank line of spaces", "   \n", {{V, ""}, {End, ""}}},
        Case{"line starting with equals", "=v\n", {{V, "v"}, {End, ""}}},
        Case{"escaped separators in key", "a\\ b\\:c\\=d=v", {{K, "a b:c=d"}, {V, "v"}, {End, ""}}},
        Case{"escapes", "k=\\f\\n\\r\\t\\ \\:\\=\\x\\\\\\#", {{K, "k"}, {V, "\f\n\r\t :=x\\#"}, {End, ""}}},
        Case{"windows path", "k=C:\\\\agent", {{K, "k"}, {V, "C:\\agent"}, {End, ""}}},
        Case{"backslash before a letter", "k=C:\\agent", {{K, "k"}, {V, "C:agent"}, {End, ""}}},
        Case{"unicode escapes", "k=\\u0041\\u00e9\\u00E9", {{K, "k"}, {V, "A\xC3\xA9\xC3\xA9"}, {End, ""}}},
        Case{"lone surrogate escape", "k=\\ud800", {{K, "k"}, {V, "\xEF\xBF\xBD"}, {End, ""}}},
        Case{"bad unicode escape", "k=\\u00G1\n", {{K, "k"}, {E, "invalid unicode literal"}}},
        Case{"short unicode escape", "k=\\u12", {{K, "k"}, {E, "invalid unicode literal"}}},
        Case{"backslash at end of text", "k=v\\", {{K, "k"}, {E, "premature EOF"}}},
        Case{"backslash at end of key", "k\\", {{E, "premature EOF"}}},
        Case{"continuation", "k=a\\\n    b\\\n\tc\n", {{K, "k"}, {V, "abc"}, {End, ""}}},
        Case{"continuation eats only the CR",
             "k=a\\\r\nb",
             {{K, "k"}, {V, "a"}, {K, "b"}, {V, ""}, {End, ""}}},
        Case{"CR LF lines", "a=1\r\nb=2\r\n", {{K, "a"}, {V, "1"}, {K, "b"}, {V, "2"}, {End, ""}}},
        Case{"CR lines", "a=1\rb=2", {{K, "a"}, {V, "1"}, {K, "b"}, {V, "2"}, {End, ""}}},
        Case{"escaped line feed in a key", "k\\\nx=v", {{K, "k\nx"}, {V, "v"}, {End, ""}}},
        Case{"byte-order mark stays in the key",
             "\xEF\xBB\xBFk=v",
             {{K, "\xEF\xBB\xBFk"}, {V, "v"}, {End, ""}}},
        Case{"invalid UTF-8 becomes U+FFFD", "k=\xFF", {{K, "k"}, {V, "\xEF\xBF\xBD"}, {End, ""}}},
        Case{"empty", "", {{End, ""}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "key at end of text"
      // becomes "key_at_end_of_text". Names must still differ after this replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Positions are offsets from the start of the whole text, not of the line. The line feed is at 3
// and two blanks follow, so "bb" starts at 6; its separator takes up 8 to 10 and "22" starts at
// 11.
TEST(Lexer, PositionsAndEndRepeats) {
  std::u32string text = U"a=1\n  bb = 22\n";
  Lexer lexer(text);
  EXPECT_EQ(lexer.NextItem(), (Item{ItemType::kKey, 0, "a"}));
  EXPECT_EQ(lexer.NextItem(), (Item{ItemType::kValue, 2, "1"}));
  EXPECT_EQ(lexer.NextItem(), (Item{ItemType::kKey, 6, "bb"}));
  EXPECT_EQ(lexer.NextItem(), (Item{ItemType::kValue, 11, "22"}));
  EXPECT_EQ(lexer.NextItem().type, ItemType::kEOF);
  // Asking again after the end is allowed and gives the end once more.
  EXPECT_EQ(lexer.NextItem().type, ItemType::kEOF);
}

}  // namespace
}  // namespace ostrel::properties
