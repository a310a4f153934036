// TagCountPack (5633): a category with tags and fields. The tag set is keyed
// by tagHash, the Hash64 of the serialised tags, computed on first write.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "lang/pack/pack.h"
#include "lang/value/map_value.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "lang/value/value.h"

namespace ostrel {

class TagCountPack final : public Pack {
 public:
  std::string Category;
  // 0 until the first write with tags computes it; kept for later writes.
  mutable std::int64_t tagHash = 0;
  std::shared_ptr<MapValue> Tags = std::make_shared<MapValue>();
  std::shared_ptr<MapValue> Data = std::make_shared<MapValue>();

  std::int16_t GetPackType() const override { return packtype::kTagCount; }
  // Version byte 0, Category, tagHash decimal, Tags (80 + body), Data (80 + body).
  void Write(DataOutputX& out) const override;
  // Faults when Tags or Data is not a map.
  void Read(DataInputX& in) override;
  std::string ToString() const override;

  void PutTags(std::string_view key, std::string text) { Tags->PutString(key, std::move(text)); }
  void PutTag(std::string_view key, std::int64_t n) { Tags->PutLong(key, n); }
  // A field: a Value as it is; 32/64-bit integers as DecimalValue; float as
  // FloatValue; double as DoubleValue; texts as TextValue. Other types do not compile.
  template <typename T>
  void Put(std::string_view key, T&& v);
  // The number of fields.
  int Size() const { return Data->Size(); }
};

namespace detail {
template <typename T>
struct IsValuePtr : std::false_type {};
template <typename U>
struct IsValuePtr<std::shared_ptr<U>> : std::bool_constant<std::is_base_of_v<Value, U>> {};
template <typename T>
inline constexpr bool kUnsupportedField = false;
}  // namespace detail

template <typename T>
void TagCountPack::Put(std::string_view key, T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (detail::IsValuePtr<D>::value) {
    Data->Put(key, std::forward<T>(v));
  } else if constexpr (std::integral<D> && !std::same_as<D, bool> && sizeof(D) >= 4) {
    Data->Put(key, std::make_shared<DecimalValue>(static_cast<std::int64_t>(v)));
  } else if constexpr (std::same_as<D, float>) {
    Data->Put(key, std::make_shared<FloatValue>(v));
  } else if constexpr (std::same_as<D, double>) {
    Data->Put(key, std::make_shared<DoubleValue>(v));
  } else if constexpr (std::convertible_to<T, std::string_view>) {
    Data->Put(key, std::make_shared<TextValue>(std::string(std::string_view(v))));
  } else {
    static_assert(detail::kUnsupportedField<D>,
                  "Not supported type. available type: Value, int, int32, int64, float32, float64, string");
  }
}

}  // namespace ostrel
