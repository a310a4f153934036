// Turns the lexer's items into a Properties record.
#include <algorithm>

#include "util/log.h"
#include "util/properties/lexer.h"
#include "util/properties/properties.h"
#include "util/properties/quote.h"

namespace ostrel::properties {
namespace {

// How an unexpected item reads in a parse error.
std::string Describe(const Item& item) {
  switch (item.type) {
    case ItemType::kEOF:
      return "EOF";
    case ItemType::kError:
      return item.text;
    default:
      break;
  }
  // Decoded so that the limit of 10 counts characters, not bytes; UTF-8 decoding returns no error,
  // so the result is used unchecked. An item of 12 characters shows its first 10, quoted, then
  // three dots.
  auto chars = Decode(item.text, Encoding::kUtf8);
  if (chars->size() > 10) return QuoteText(item.text, 10) + "...";
  return QuoteText(item.text);
}

Error ParseError(const std::u32string& text, const Item& item) {
  std::size_t end = std::min(item.pos, text.size());
  auto lines = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), U'\n');
  Error err("properties: Line " + std::to_string(lines + 1) + ": " + Describe(item));
  log::Debug(err.Message());
  return err;
}

}  // namespace

// Reads each key together with its value, so a value item met by the loop itself has no key and is
// an error. Comments gather until the next key takes them; those after the last key are dropped.
Result<Properties> Parse(const std::u32string& text) {
  Properties p;
  Lexer lexer(text);
  std::vector<std::string> comments;
  // Line of each key, counted on from the previous key so that the text is walked once.
  std::size_t counted_to = 0;
  int line = 1;
  auto line_at = [&](std::size_t pos) {
    pos = std::min(pos, text.size());
    for (; counted_to < pos; ++counted_to)
      if (text[counted_to] == U'\n') ++line;
    return line;
  };
  for (;;) {
    Item item = lexer.NextItem();
    switch (item.type) {
      case ItemType::kComment:
        comments.push_back(std::move(item.text));
        break;
      case ItemType::kKey: {
        std::string key = std::move(item.text);
        // For "a=1" then "a=2", k holds a once, lines holds 1 and 2, and m ends with 2, since
        // value and comments are replaced.
        if (!p.m.contains(key)) p.k.push_back(key);
        p.lines[key].push_back(line_at(item.pos));
        Item value = lexer.NextItem();
        if (value.type != ItemType::kValue && value.type != ItemType::kEOF) return ParseError(text, value);
        p.c[key] = std::move(comments);
        comments.clear();
        if (value.type == ItemType::kEOF) {
          p.m[key] = "";
          return p;
        }
        p.m[key] = std::move(value.text);
        break;
      }
      case ItemType::kEOF:
        return p;
      default:
        return ParseError(text, item);
    }
  }
}

}  // namespace ostrel::properties
