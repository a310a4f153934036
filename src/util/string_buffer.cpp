/*
 * Collects indented pieces in a fixed array of slots and joins them on demand or when the array is
 * full.
 */
#include "util/string_buffer.h"

namespace ostrel {

StringBuffer& StringBuffer::Append(std::string_view text) {
  std::string& slot = data[static_cast<std::size_t>(index)];
  slot.assign(static_cast<std::size_t>(indent), '\t');
  slot += text;
  ++index;
  // The 150th piece folds everything into slot 0 and the next goes to slot 1, so index stays
  // within the array.
  if (index == kSlots) {
    std::string joined = ToString();
    for (auto& piece : data) piece.clear();
    data[0] = std::move(joined);
    index = 1;
  }
  return *this;
}

std::string StringBuffer::ToString() const {
  std::size_t total = 0;
  for (int i = 0; i < index; ++i) total += data[static_cast<std::size_t>(i)].size();
  std::string out;
  out.reserve(total);
  for (int i = 0; i < index; ++i) out += data[static_cast<std::size_t>(i)];
  return out;
}

}  // namespace ostrel
