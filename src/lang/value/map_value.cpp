/*
 * Implements a text-keyed map: put and get helpers, wire form and comparison. The body routines
 * are free functions over a bare table, so another owner of such a table can use the same format,
 * and the map's Write and Read forward to them.
 */
#include "lang/value/map_value.h"

#include "lang/value/null_value.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "lang/value/value_io.h"
#include "util/compare/compare_util.h"

namespace ostrel {

void WriteMapBody(DataOutputX& out, const StringKeyLinkedMap<ValuePtr>& table) {
  out.WriteDecimal(table.Size());
  for (const auto& e : table) {
    out.WriteText(e.key);
    WriteValue(out, e.value);
  }
}

void ReadMapBody(DataInputX& in, StringKeyLinkedMap<ValuePtr>& table) {
  std::int64_t count = in.ReadDecimal();
  // A count of 1,024 or more (or a negative one) reads no entries.
  if (count < 0 || count >= MapValue::kMaxReadCount) return;
  for (std::int64_t i = 0; i < count; ++i) {
    // Reading the key in its own statement fixes the order; as two arguments of one call, key and
    // value could be read in either order.
    std::string key = in.ReadText();
    table.Put(key, ReadValue(in));
  }
}

void MapValue::Put(std::string_view key, ValuePtr v) { table.Put(key, OrNull(std::move(v))); }

void MapValue::PutString(std::string_view key, std::string text) {
  Put(key, std::make_shared<TextValue>(std::move(text)));
}

void MapValue::PutLong(std::string_view key, std::int64_t n) { Put(key, std::make_shared<DecimalValue>(n)); }

// The map and the caller share the returned list, so later additions show up in the map. A value
// already stored under key is replaced.
std::shared_ptr<ListValue> MapValue::NewList(std::string_view key) {
  auto list = std::make_shared<ListValue>();
  Put(key, list);
  return list;
}

std::string MapValue::GetString(std::string_view key) const {
  // Other types are not converted: after PutLong("n", 5), GetString("n") gives "".
  auto text = ValueAs<TextValue>(table.Get(key));
  return text ? text->Val : std::string();
}

std::shared_ptr<ListValue> MapValue::GetList(std::string_view key) const {
  return ValueAs<ListValue>(table.Get(key));
}

void MapValue::Write(DataOutputX& out) const { WriteMapBody(out, table); }

void MapValue::Read(DataInputX& in) { ReadMapBody(in, table); }

bool MapValue::EqualsSame(const MapValue& o) const {
  if (Size() != o.Size()) return false;
  for (const auto& e : table) {
    // Since the sizes match, one pass over this map's keys is enough.
    if (!e.value->Equals(o.table.Get(e.key))) return false;
  }
  return true;
}

int MapValue::CompareSame(const MapValue& o) const {
  int mine = Size(), theirs = o.Size();
  if (mine != theirs) return CompareCounts(mine, theirs);
  for (const auto& e : table) {
    // Entries are visited in this map's order, so when several values differ, the earliest
    // inserted one decides.
    int c = e.value->CompareTo(o.table.Get(e.key));
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace ostrel
