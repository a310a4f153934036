/*
 * Stores, serialises and compares an integer-keyed map of values. Comparison looks each key up in
 * the other map, so equality does not depend on insertion order.
 */
#include "lang/value/int_map_value.h"

#include "lang/value/null_value.h"
#include "lang/value/value_io.h"
#include "util/compare/compare_util.h"

namespace ostrel {

void IntMapValue::Put(std::int32_t key, ValuePtr v) { table.Put(key, OrNull(std::move(v))); }

void IntMapValue::WriteValue(DataOutputX& out) const {
  out.WriteByte(kCode);
  Write(out);
}

void IntMapValue::Write(DataOutputX& out) const {
  out.WriteDecimal(table.Size());
  for (const auto& e : table) {
    out.WriteInt(e.key);
    // The ostrel:: prefix is needed because the member WriteValue hides the free function of that
    // name.
    ostrel::WriteValue(out, e.value);
  }
}

void IntMapValue::Read(DataInputX& in) {
  std::int64_t count = in.ReadDecimal();
  // The largest count taken is 1,023; for any other the table stays unchanged.
  if (count < 0 || count >= kMaxReadCount) return;
  for (std::int64_t i = 0; i < count; ++i) {
    // The key is read in its own statement because C++ does not fix the order in which call
    // arguments are evaluated.
    std::int32_t key = in.ReadInt();
    table.Put(key, ReadValue(in));
  }
}

bool IntMapValue::EqualsSame(const IntMapValue& o) const {
  if (Size() != o.Size()) return false;
  for (const auto& e : table) {
    if (!e.value->Equals(o.table.Get(e.key))) return false;
  }
  return true;
}

int IntMapValue::CompareSame(const IntMapValue& o) const {
  int mine = Size(), theirs = o.Size();
  if (mine != theirs) return CompareCounts(mine, theirs);
  for (const auto& e : table) {
    int c = e.value->CompareTo(o.table.Get(e.key));
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace ostrel
