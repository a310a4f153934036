/*
 * Works as a state machine over the code points, reading one ahead and stepping back when a
 * character belongs to the next state. NextItem runs the step of the current state until one of
 * them fills an item; a step returning false has only moved the state on. A plain "key = value"
 * line goes through before-key, key, before-value and value, then back to before-key. The states
 * share the position pos_, the item start start_ and the buffer text_, which keys and values clear
 * before use.
 */
#include "util/properties/lexer.h"

#include "util/properties/encoding.h"

namespace ostrel::properties {
namespace {

bool IsWhitespace(char32_t c) { return c == U' ' || c == U'\f' || c == U'\t'; }
bool IsEol(char32_t c) { return c == U'\n' || c == U'\r'; }
bool EndsKey(char32_t c) { return IsWhitespace(c) || IsEol(c) || c == U':' || c == U'='; }

int HexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

}  // namespace

char32_t Lexer::next() {
  if (pos_ >= input_.size()) {
    // Keep backup() symmetric at the end of the text.
    ++pos_;
    return kEnd;
  }
  return input_[pos_++];
}

void Lexer::skipWhitespace() {
  while (IsWhitespace(peek())) ++pos_;
}

Item Lexer::error(const char* message) {
  state_ = State::kDone;
  return Item{ItemType::kError, start_, message};
}

bool Lexer::escape() {
  char32_t c = next();
  switch (c) {
    case kEnd:
      error_ = "premature EOF";
      return false;
    case U'f':
      text_.push_back(U'\f');
      return true;
    case U'n':
      text_.push_back(U'\n');
      return true;
    case U'r':
      text_.push_back(U'\r');
      return true;
    case U't':
      text_.push_back(U'\t');
      return true;
    case U'u': {
      char32_t cp = 0;
      for (int i = 0; i < 4; ++i) {
        int d = HexDigit(next());
        if (d < 0) {
          error_ = "invalid unicode literal";
          return false;
        }
        cp = cp * 16 + static_cast<char32_t>(d);
      }
      // A surrogate is stored as it is; ToUtf8 later turns it into U+FFFD, so a pair written as
      // two escapes becomes two replacement characters.
      text_.push_back(cp);
      return true;
    }
    default:
      // Space, ':' and '=' stand for themselves, and so does every other character.
      text_.push_back(c);
      return true;
  }
}

Item Lexer::NextItem() {
  Item out;
  for (;;) {
    switch (state_) {
      case State::kDone:
        return Item{ItemType::kEOF, input_.size(), {}};
      case State::kBeforeKey:
        if (lexBeforeKey(out)) return out;
        break;
      case State::kComment:
        if (lexComment(out)) return out;
        break;
      case State::kKey:
        if (lexKey(out)) return out;
        break;
      case State::kBeforeValue:
        // White space, at most one ':' or '=', white space.
        skipWhitespace();
        if (peek() == U':' || peek() == U'=') ++pos_;
        skipWhitespace();
        state_ = State::kValue;
        break;
      case State::kValue:
        if (lexValue(out)) return out;
        break;
    }
  }
}

bool Lexer::lexBeforeKey(Item& out) {
  for (;;) {
    char32_t c = next();
    // Empty lines pass here, and so does the line feed of a CR LF pair whose CR ended the previous
    // value.
    if (IsEol(c)) continue;
    if (c == kEnd) {
      state_ = State::kDone;
      out = Item{ItemType::kEOF, input_.size(), {}};
      return true;
    }
    if (c == U'#' || c == U'!') {
      state_ = State::kComment;
      return false;
    }
    if (IsWhitespace(c)) {
      // Whatever follows leading white space is a key, even '#'.
      skipWhitespace();
    } else {
      backup();
    }
    state_ = State::kKey;
    return false;
  }
}

bool Lexer::lexComment(Item& out) {
  skipWhitespace();
  start_ = pos_;
  for (;;) {
    char32_t c = next();
    if (c == kEnd) {
      // A comment cut off by the end of the text is dropped.
      state_ = State::kDone;
      out = Item{ItemType::kEOF, input_.size(), {}};
      return true;
    }
    if (IsEol(c)) {
      // pos_ is already past the line end, hence the extra 1: for "#ab" and a line feed, start_ is
      // 1 and pos_ is 4, giving length 2.
      out = Item{ItemType::kComment, start_,
                 ToUtf8(std::u32string_view(input_).substr(start_, pos_ - 1 - start_))};
      state_ = State::kBeforeKey;
      return true;
    }
  }
}

bool Lexer::lexKey(Item& out) {
  start_ = pos_;
  text_.clear();
  for (;;) {
    char32_t c = next();
    if (c == U'\\') {
      if (!escape()) {
        out = error(error_);
        return true;
      }
      continue;
    }
    if (c == kEnd || EndsKey(c)) {
      // The separator stays unread, since kBeforeValue has to see whether it is white space, ':'
      // or '='.
      backup();
      break;
    }
    text_.push_back(c);
  }
  // For "=x" the buffer is empty here, so the next item is the value "x" with no key before it,
  // which Parse reports as an error.
  state_ = State::kBeforeValue;
  if (text_.empty()) return false;  // no key item; the value is still read
  out = Item{ItemType::kKey, start_, ToUtf8(text_)};
  return true;
}

bool Lexer::lexValue(Item& out) {
  start_ = pos_;
  text_.clear();
  for (;;) {
    char32_t c = next();
    if (c == U'\\') {
      if (IsEol(peek())) {
        // Line continuation: drop the one line-end character and the next line's indentation.
        ++pos_;
        skipWhitespace();
        continue;
      }
      if (!escape()) {
        out = error(error_);
        return true;
      }
      continue;
    }
    if (c == kEnd || IsEol(c)) {
      // The line end is left for lexBeforeKey to skip.
      backup();
      break;
    }
    text_.push_back(c);
  }
  out = Item{ItemType::kValue, start_, ToUtf8(text_)};
  state_ = State::kBeforeKey;
  return true;
}

}  // namespace ostrel::properties
