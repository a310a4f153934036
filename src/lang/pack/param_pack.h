// ParamPack (256): a command id, request and response numbers and a table of
// named values; the control requests and replies, and agent information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lang/pack/pack.h"
#include "lang/value/list_value.h"
#include "lang/value/map_value.h"
#include "lang/value/value.h"
#include "util/hmap/string_key_linked_map.h"

namespace ostrel {

class ParamPack final : public Pack {
 public:
  std::int32_t Id = 0;
  std::int64_t Request = 0;   // non-zero in a request
  std::int64_t Response = 0;  // a reply copies the request number here
  // The parameters in insertion order (101 buckets, load factor 0.75).
  StringKeyLinkedMap<ValuePtr> table;

  std::int16_t GetPackType() const override { return packtype::kParam; }
  void Write(DataOutputX& out) const override;
  // With the limit of MapValue: 1,024 or more parameters read none.
  void Read(DataInputX& in) override;
  // "ParamPack\nId=..\nRequest=..\nResponse=..\n{k=v, ...}"
  std::string ToString() const override;

  // An absent value is stored as NULL_VALUE.
  ParamPack& Put(std::string_view key, ValuePtr v);
  ParamPack& PutString(std::string_view key, std::string text);
  ParamPack& PutLong(std::string_view key, std::int64_t n);
  ParamPack& PutMap(std::string_view key, std::shared_ptr<MapValue> map);
  // The value, or NULL_VALUE when absent.
  ValuePtr Get(std::string_view key) const;
  // The text of a TextValue; otherwise "".
  std::string GetString(std::string_view key) const;
  // The number of a DecimalValue; otherwise 0.
  std::int64_t GetLong(std::string_view key) const;
  // The MapValue, or null when absent; a fault when the key holds another type.
  std::shared_ptr<MapValue> GetMap(std::string_view key) const;
  // The ListValue, or null when absent or of another type.
  std::shared_ptr<ListValue> GetList(std::string_view key) const;
};

}  // namespace ostrel
