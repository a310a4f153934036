// The lexer of the properties format: turns the decoded text into a stream of key,
// value and comment items, ending with an end-of-file or an error item.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel::properties {

enum class ItemType : int {
  kError = 0,  // text is the message; the stream ends
  kEOF = 1,
  kKey = 2,
  kValue = 3,
  kComment = 4,
};

struct Item {
  ItemType type = ItemType::kEOF;
  std::size_t pos = 0;  // index of the character where the item starts
  std::string text;     // UTF-8, escapes resolved

  bool operator==(const Item&) const = default;
};

class Lexer {
 public:
  // Lexes `input`, which must outlive the lexer.
  explicit Lexer(const std::u32string& input) : input_(input) {}

  // The next item. After an end-of-file or error item, every further call returns the
  // end-of-file item again.
  Item NextItem();

 private:
  enum class State { kBeforeKey, kComment, kKey, kBeforeValue, kValue, kDone };
  static constexpr char32_t kEnd = static_cast<char32_t>(-1);

  char32_t next();
  char32_t peek() const { return pos_ < input_.size() ? input_[pos_] : kEnd; }
  void backup() { --pos_; }
  void skipWhitespace();
  // Resolves the escape after a backslash into text_; false (with error_ set) on failure.
  bool escape();

  bool lexBeforeKey(Item& out);
  bool lexComment(Item& out);
  bool lexKey(Item& out);
  bool lexValue(Item& out);
  Item error(const char* message);

  const std::u32string& input_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;  // where the current item starts
  State state_ = State::kBeforeKey;
  std::u32string text_;
  const char* error_ = nullptr;
};

}  // namespace ostrel::properties
