// A text builder that keeps at most 150 pieces: when the last slot is filled, the pieces
// are joined into the first one.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ostrel {

class StringBuffer {
 public:
  static constexpr int kSlots = 150;

  // Stores `indent` tabs and the text in the next slot.
  StringBuffer& Append(std::string_view text);
  std::string ToString() const;

  int Index() const { return index; }
  int Indent() const { return indent; }
  void SetIndent(int tabs) { indent = tabs < 0 ? 0 : tabs; }

 private:
  std::array<std::string, kSlots> data;
  int index = 0;
  int indent = 0;
};

}  // namespace ostrel
