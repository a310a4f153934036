/*
 * Checks how values are encoded, decoded, printed and compared. On the wire a value is a one-byte
 * type code followed by its body, and containers hold further values in the same form, so reading
 * is recursive. Missing bytes at the end of input read as zeros, while unknown codes, negative
 * list or array counts and too deep nesting raise a Fault. Encode and Decode are the two
 * directions the tests go through, and FaultText turns a fault into text that can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "lang/value/read_limits.h"
#include "lang/value/values.h"
#include "util/fault.h"

namespace ostrel {
namespace {

Bytes Encode(const ValuePtr& v) {
  DataOutputX out;
  WriteValue(out, v);
  return std::move(out).ToByteArray();
}

// Bytes left over after the first value are ignored. A test that has to see where reading stopped
// uses its own DataInputX.
ValuePtr Decode(const Bytes& b) {
  DataInputX in(b);
  return ReadValue(in);
}

// The marker for the case without a fault differs from the messages expected below, so a missing
// fault fails the comparison.
std::string FaultText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.what();
  }
  return "<no fault>";
}

// Returns the base pointer type, so that values of different classes can stand in one table and
// are used through the common interface.
template <typename T, typename... A>
ValuePtr Make(A&&... a) {
  return std::make_shared<T>(std::forward<A>(a)...);
}

TEST(Value, WireExamples) {
  auto map = std::make_shared<MapValue>();
  map->PutString("a", "x");
  map->PutLong("b", 5);
  auto one_null = std::make_shared<ListValue>();
  one_null->Add(NULL_VALUE);
  struct Case {
    const char* name;
    ValuePtr value;
    Bytes bytes;  // type code and body
  };
  // Lists and maps have a decimal count, where 0x01 0x02 means two, while arrays have a fixed
  // two-byte count, 0x00 0x02. The decimal -129 takes two bytes, 0xFF7F, since one signed byte
  // ends at -128. IntValue and LongValue can be written like this, but their codes cannot be read
  // back.
  const Case cases[] = {
      {"map", map, {0x50, 0x01, 0x02, 0x01, 0x61, 0x32, 0x01, 0x78, 0x01, 0x62, 0x14, 0x01, 0x05}},
      {"empty map", Make<MapValue>(), {0x50, 0x00}},
      {"empty list", Make<ListValue>(), {0x46, 0x00}},
      {"list of null", one_null, {0x46, 0x01, 0x01, 0x00}},
      {"ip4", Make<IP4Value>(std::array<std::uint8_t, 4>{10, 0, 0, 1}), {0x3D, 0x0A, 0x00, 0x00, 0x01}},
      {"null", NULL_VALUE, {0x00}},
      {"bool", Make<BoolValue>(true), {0x0A, 0x01}},
      {"decimal", Make<DecimalValue>(-129), {0x14, 0x02, 0xFF, 0x7F}},
      {"int", Make<IntValue>(1), {0x15, 0, 0, 0, 1}},
      {"long", Make<LongValue>(1), {0x16, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"float", Make<FloatValue>(1.5f), {0x1E, 0x3F, 0xC0, 0x00, 0x00}},
      {"double", Make<DoubleValue>(1.5), {0x28, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
      {"text", Make<TextValue>("a"), {0x32, 0x01, 0x61}},
      {"text hash", Make<TextHashValue>(-1), {0x33, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"blob", Make<BlobValue>(Bytes{7, 8}), {0x3C, 0x02, 7, 8}},
      {"int array",
       Make<IntArray>(std::vector<std::int32_t>{1, -1}),
       {0x47, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float array", Make<FloatArray>(std::vector<float>{1.5f}), {0x48, 0, 1, 0x3F, 0xC0, 0, 0}},
      {"text array", Make<TextArray>(std::vector<std::string>{"a", ""}), {0x49, 0, 2, 1, 0x61, 0}},
      {"long array", Make<LongArray>(std::vector<std::int64_t>{2}), {0x4A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value), c.bytes) << c.name;
  }
}

// Every readable type reads back to an equal value and the same bytes.
TEST(Value, RoundTrip) {
  auto map = std::make_shared<MapValue>();
  map->PutString("t", "text");
  // NewList stores the list in the map and returns the same object, so what is added through the
  // pointer afterwards is part of the map.
  auto list = map->NewList("l");
  list->AddLong(1 << 20).AddString("s").Add(Make<BoolValue>(true));
  auto inner = NewIntMapValue();
  inner->Put(-7, Make<DoubleValue>(2.25));
  inner->Put(9, Make<LongArray>(std::vector<std::int64_t>{1, INT64_MIN}));
  map->Put("im", inner);
  // The sizes are chosen for the length prefix: 300 characters are too many for a one-byte length,
  // and 70000 bytes too many for a two-byte one.
  const ValuePtr values[] = {
      NULL_VALUE,
      Make<BoolValue>(false),
      Make<DecimalValue>(INT64_MIN),
      Make<FloatValue>(-0.25f),
      Make<DoubleValue>(1e300),
      Make<TextValue>(std::string(300, 'q')),
      Make<TextHashValue>(891568578),
      Make<BlobValue>(Bytes(70000, 0xAB)),
      Make<IP4Value>(std::array<std::uint8_t, 4>{192, 168, 0, 1}),
      Make<IntArray>(std::vector<std::int32_t>{}),
      Make<FloatArray>(std::vector<float>{1, 2, 3}),
      Make<TextArray>(std::vector<std::string>{"x", "yy"}),
      Make<LongArray>(std::vector<std::int64_t>{-1}),
      map,
  };
  for (const auto& v : values) {
    Bytes bytes = Encode(v);
    ValuePtr back = Decode(bytes);
    EXPECT_TRUE(v->Equals(back)) << v->ToString();
    EXPECT_EQ(v->CompareTo(back), 0) << v->ToString();
    // Encoding the copy again catches differences that Equals might overlook, such as a changed
    // entry order in the map.
    EXPECT_EQ(Encode(back), bytes) << v->ToString();
  }
}

TEST(Value, UnknownCodesFault) {
  // 21 and 22 are the codes that IntValue and LongValue write, and reading refuses them. The codes
  // 11, 52, 62, 75 and 82 each come right after one that is in use.
  for (int code : {21, 22, 1, 11, 52, 62, 75, 82, 255}) {
    EXPECT_EQ(FaultText([&] {
                Decode(Bytes{static_cast<std::uint8_t>(code), 0, 0, 0, 0});
              }),
              "unknown value : " + std::to_string(code));
  }
  // For an unknown code CreateValue returns null and does not throw; the fault arises in reading.
  // Code 0 gives the shared NULL_VALUE.
  EXPECT_EQ(CreateValue(21), nullptr);
  EXPECT_EQ(CreateValue(0), NULL_VALUE);
}

TEST(Value, ContainerCountLimits) {
  // A map count of 1,024 reads no entries and leaves the entry bytes in the stream.
  Bytes map1024 = {0x50, 0x02, 0x04, 0x00, 0x01, 0x61, 0x00};
  // The reader is kept in a variable so that its position can be checked after the map has been
  // read. The next byte must be the length of the key that was left alone.
  DataInputX in(map1024);
  auto map = ValueAs<MapValue>(ReadValue(in));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Size(), 0);
  EXPECT_EQ(in.ReadByte(), 0x01);

  // A map count of 1,023 reads its entries (here past the end: one "" key).
  EXPECT_EQ(ValueAs<MapValue>(Decode(Bytes{0x50, 0x02, 0x03, 0xFF}))->Size(), 1);

  // A list of 1,024 reads all of them; 1,025 reads none.
  for (int count : {1024, 1025}) {
    DataOutputX out;
    out.WriteByte(0x46).WriteDecimal(count);
    // Writes as many elements as the count claims, so the size of 0 for 1025 comes from the limit
    // and not from missing data. Lists accept 1024 entries, a number that maps already reject.
    for (int i = 0; i < count; ++i) out.WriteByte(0x14).WriteDecimal(i);
    auto list = ValueAs<ListValue>(Decode(out.Buffer()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size(), count == 1024 ? 1024 : 0) << count;
  }
  // An int map takes the same limit as a map.
  EXPECT_EQ(ValueAs<IntMapValue>(Decode(Bytes{0x51, 0x02, 0x04, 0x00}))->Size(), 0);
}

TEST(Value, NegativeCountsFault) {
  EXPECT_EQ(FaultText([] { Decode(Bytes{0x46, 0x01, 0xFF}); }), "ILLEGAL MEMORY SIZE REQUEST -1");
  // Array counts are signed shorts, so 0xFFFE is -2 and 0x8000 below is -32768, the lowest
  // possible. The list above has a decimal count, where 0x01 0xFF is -1.
  EXPECT_EQ(FaultText([] { Decode(Bytes{0x47, 0xFF, 0xFE}); }), "ILLEGAL MEMORY SIZE REQUEST -2");
  EXPECT_EQ(FaultText([] { Decode(Bytes{0x49, 0x80, 0x00}); }), "ILLEGAL MEMORY SIZE REQUEST -32768");
  // A negative map count reads nothing.
  EXPECT_EQ(ValueAs<MapValue>(Decode(Bytes{0x50, 0x01, 0xFF}))->Size(), 0);
}

TEST(Value, TruncatedBodiesReadAsZeros) {
  auto d = ValueAs<DecimalValue>(Decode(Bytes{0x14}));
  EXPECT_EQ(d->Val, 0);
  // Three ints are claimed, but after the 5 there are just two more bytes. The array keeps its
  // claimed length, with zeros for what is missing.
  auto ints = ValueAs<IntArray>(Decode(Bytes{0x47, 0x00, 0x03, 0, 0, 0, 5, 0, 0}));
  EXPECT_EQ(ints->Val, (std::vector<std::int32_t>{5, 0, 0}));
  auto ip = ValueAs<IP4Value>(Decode(Bytes{0x3D, 10}));
  EXPECT_EQ(ip->ToString(), "10.0.0.0");
  // A count claimed beyond the end still yields the whole array, zero-filled.
  auto longs = ValueAs<LongArray>(Decode(Bytes{0x4A, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1}));
  // 0x7FFF is the largest count that the two bytes can express, so such a claim costs at most
  // 32767 * 8 bytes for a long array.
  ASSERT_EQ(longs->Val.size(), 32767u);
  EXPECT_EQ(longs->Val[0], 1);
  EXPECT_EQ(longs->Val[32766], 0);
}

TEST(Value, NestingIsBounded) {
  auto nested = [](int depth) {
    Bytes b;
    // Each level is a list with a count of one (0x46 0x01 0x01), whose element is the next level.
    // The final 0x00 is a null value that closes the innermost list.
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x46, 0x01, 0x01});
    b.push_back(0x00);
    return b;
  };
  // One list fewer than the limit, because the null inside adds one more level of value.
  ValuePtr ok = Decode(nested(kMaxValueDepth - 1));
  EXPECT_EQ(ok->GetValueType(), valuetype::kList);
  EXPECT_EQ(FaultText([&] { Decode(nested(kMaxValueDepth + 10)); }).rfind("value nesting too deep", 0), 0u);
  // The limits are released after a fault: the next read starts afresh.
  EXPECT_NE(Decode(nested(10)), nullptr);
}

TEST(Value, TextForms) {
  auto list = std::make_shared<ListValue>();
  list->AddString("a").AddLong(1);
  auto map = std::make_shared<MapValue>();
  map->PutString("a", "x");
  map->PutLong("b", 5);
  auto im = NewIntMapValue();
  im->Put(1, Make<TextValue>("x"));
  struct Case {
    ValuePtr v;
    std::string text;
  };
  // Empty containers differ: a list prints as nothing, a map as {}. List elements are joined by a
  // bare comma and map entries by a comma and a space. Floating-point numbers have six decimals,
  // and a blob prints its raw bytes as text.
  const Case cases[] = {
      {Make<DoubleValue>(1.5), "1.500000"},
      {Make<FloatValue>(-2.0f), "-2.000000"},
      {Make<BoolValue>(true), "true"},
      {Make<BoolValue>(false), "false"},
      {Make<IP4Value>(std::array<std::uint8_t, 4>{192, 168, 0, 1}), "192.168.0.1"},
      {Make<IP4Value>(), "0.0.0.0"},
      {NULL_VALUE, ""},
      {Make<DecimalValue>(-42), "-42"},
      {Make<BlobValue>(Bytes{'h', 'i'}), "hi"},
      {list, "[a,1]"},
      {Make<ListValue>(), ""},
      {map, "{a=x, b=5}"},
      {Make<MapValue>(), "{}"},
      {im, "{1=x}"},
      {Make<IntArray>(std::vector<std::int32_t>{1, -2}), "1,-2"},
      {Make<FloatArray>(std::vector<float>{0.5f, 2}), "0.500000,2.000000"},
      {Make<TextArray>(std::vector<std::string>{"a", "b"}), "a,b"},
      {Make<LongArray>(std::vector<std::int64_t>{}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v->ToString(), c.text);
}

TEST(Value, TypedGetters) {
  MapValue m;
  m.PutLong("n", 5);
  m.PutString("s", "text");
  auto list = m.NewList("l");
  list->AddString("e").AddLong(1);
  // A number is not converted to text: a getter for the wrong type gives its empty default, here
  // "" and for GetList a null pointer.
  EXPECT_EQ(m.GetString("n"), "");
  EXPECT_EQ(m.GetString("s"), "text");
  EXPECT_EQ(m.GetString("absent"), "");
  EXPECT_EQ(m.GetList("l"), list);
  EXPECT_EQ(m.GetList("s"), nullptr);
  // A null pointer means that the key is absent, which keeps it apart from a stored null, for
  // which Get returns NULL_VALUE.
  EXPECT_EQ(m.Get("absent"), nullptr);
  EXPECT_EQ(list->GetString(0), "e");
  EXPECT_EQ(list->GetString(1), "");
  EXPECT_EQ(list->GetString(5), "");  // outside the list
  m.Put("null", nullptr);             // stored as NULL_VALUE, so it can be written
  EXPECT_EQ(m.Get("null"), NULL_VALUE);
  DataOutputX out;
  // Writes the map from a plain reference, without a shared pointer, and still puts the type code
  // 0x50 in front.
  WriteMapValue(out, m);
  EXPECT_EQ(out.Buffer().front(), 0x50);
}

TEST(Value, EqualsAndCompare) {
  auto text = Make<TextValue>("a");
  auto dec = Make<DecimalValue>(1);
  EXPECT_FALSE(text->Equals(dec));
  EXPECT_FALSE(text->Equals(ValuePtr()));
  // Between different types the result is the difference of the type codes cut to an unsigned
  // byte. It is positive in both directions, 226 and 30, so its sign cannot be used to sort mixed
  // types.
  EXPECT_EQ(dec->CompareTo(text), 226);  // (20 - 50) as an unsigned byte
  EXPECT_EQ(text->CompareTo(dec), 30);
  // Nulls are equal by type, so a separately created NullValue matches the shared one.
  EXPECT_TRUE(NULL_VALUE->Equals(Make<NullValue>()));
  // Doubles follow the usual floating-point rules: the two zeros are equal, and NaN is not equal
  // to NaN.
  EXPECT_TRUE(Make<DoubleValue>(0.0)->Equals(Make<DoubleValue>(-0.0)));
  EXPECT_FALSE(Make<DoubleValue>(NAN)->Equals(Make<DoubleValue>(NAN)));

  struct Case {
    ValuePtr a, b;
    int compare;
  };
  using IA = std::vector<std::int32_t>;
  // The first differing element decides, and the result is just its sign: 5 against 2 gives 1, not
  // 3. When one array is a prefix of the other, the difference in length is returned, 2 - 4 = -2.
  // As a signed byte 0x80 would be negative and come out smaller than 0x01.
  const Case cases[] = {
      {Make<IntArray>(IA{1, 2}), Make<IntArray>(IA{1, 2}), 0},
      {Make<IntArray>(IA{1, 5}), Make<IntArray>(IA{1, 2}), 1},
      {Make<IntArray>(IA{1, 2}), Make<IntArray>(IA{1, 2, 3, 4}), -2},   // prefix: length difference
      {Make<BlobValue>(Bytes{0x80}), Make<BlobValue>(Bytes{0x01}), 1},  // bytes unsigned
      {Make<TextArray>(std::vector<std::string>{"b"}), Make<TextArray>(std::vector<std::string>{"abc"}), 1},
      {Make<DecimalValue>(-5), Make<DecimalValue>(3), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a->CompareTo(c.b), c.compare) << c.a->ToString() << " vs " << c.b->ToString();
    // Equals has to agree with a comparison result of 0 in all these cases.
    EXPECT_EQ(c.a->Equals(c.b), c.compare == 0);
  }

  // Maps: equal regardless of order; sizes compare first.
  auto m1 = std::make_shared<MapValue>();
  auto m2 = std::make_shared<MapValue>();
  m1->PutLong("x", 1);
  m1->PutLong("y", 2);
  // Puts the same entries in the opposite order, so that equality cannot depend on insertion
  // order.
  m2->PutLong("y", 2);
  m2->PutLong("x", 1);
  EXPECT_TRUE(m1->Equals(m2));
  m2->PutLong("z", 3);
  EXPECT_EQ(m1->CompareTo(m2), -1);
  EXPECT_FALSE(m1->Equals(m2));
  auto l1 = std::make_shared<ListValue>();
  auto l2 = std::make_shared<ListValue>();
  l1->AddLong(1).AddLong(2);
  l2->AddLong(1).AddLong(3);
  // Both lists have two elements, so the second pair decides: 2 is below 3.
  EXPECT_EQ(l1->CompareTo(l2), -1);
  l2->AddLong(4);
  EXPECT_EQ(l1->CompareTo(l2), -1);  // lengths first
  EXPECT_FALSE(l1->Equals(l2));
}

}  // namespace
}  // namespace ostrel
