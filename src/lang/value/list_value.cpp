/*
 * Keeps an ordered list of values and moves it to and from the wire as a count followed by typed
 * elements. The adders all pass through Add, which swaps null pointers for NULL_VALUE, so the
 * printing and comparing loops call through elements without a check.
 */
#include "lang/value/list_value.h"

#include "lang/value/null_value.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "lang/value/value_io.h"
#include "util/compare/compare_util.h"
#include "util/fault.h"

namespace ostrel {

ListValue& ListValue::Add(ValuePtr v) {
  table_.push_back(OrNull(std::move(v)));
  // Returning the list allows chained calls such as Add(a).AddLong(5).
  return *this;
}

ListValue& ListValue::AddString(std::string text) {
  return Add(std::make_shared<TextValue>(std::move(text)));
}

ListValue& ListValue::AddLong(std::int64_t n) { return Add(std::make_shared<DecimalValue>(n)); }

ValuePtr ListValue::Get(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= table_.size()) return nullptr;
  return table_[static_cast<std::size_t>(index)];
}

std::string ListValue::GetString(int index) const {
  auto text = ValueAs<TextValue>(Get(index));
  return text ? text->Val : std::string();
}

void ListValue::Write(DataOutputX& out) const {
  out.WriteDecimal(static_cast<std::int64_t>(table_.size()));
  for (const auto& v : table_) WriteValue(out, v);
}

void ListValue::Read(DataInputX& in) {
  std::int64_t count = in.ReadDecimal();
  if (count < 0) throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(count));
  // A count of exactly 1,024 is still read here, unlike in the maps, which stop at 1,023.
  if (count == 0 || count > kMaxReadCount) return;
  // Elements gather in a local vector that replaces table_ after the last one is read, so an
  // exception midway leaves the old list as it was.
  std::vector<ValuePtr> list;
  list.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) list.push_back(ReadValue(in));
  table_ = std::move(list);
}

std::string ListValue::ToString() const {
  if (table_.empty()) return {};
  std::string out = "[";
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (i) out += ',';
    out += table_[i]->ToString();
  }
  return out + "]";
}

bool ListValue::EqualsSame(const ListValue& o) const {
  if (table_.size() != o.table_.size()) return false;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (!table_[i]->Equals(o.table_[i])) return false;
  }
  return true;
}

int ListValue::CompareSame(const ListValue& o) const {
  // Lists of different sizes are ordered by size alone: [9] and [1,2] are never compared element
  // by element.
  if (table_.size() != o.table_.size()) {
    return CompareCounts(static_cast<std::int64_t>(table_.size()),
                         static_cast<std::int64_t>(o.table_.size()));
  }
  for (std::size_t i = 0; i < table_.size(); ++i) {
    int c = table_[i]->CompareTo(o.table_[i]);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace ostrel
