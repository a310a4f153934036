/*
 * Checks pack framing, body layouts and failure handling. ToBytesPack puts a two-byte code before
 * what Write produces, and ToPack reads that code, has the factory create the pack and lets it
 * read its body. A fault during ToPack comes back as an error result, while a direct call of Read
 * lets it through to FaultText. A code the factory does not know is not an error and gives a null
 * pack. Tag count and attribute packs are among those, so their tests write with Body and read
 * into a fresh object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lang/pack/attr_pack.h"
#include "lang/pack/extension_pack.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/tag_count_pack.h"
#include "lang/pack/text_pack.h"
#include "lang/value/values.h"
#include "util/hash/hash.h"

namespace ostrel {
namespace {

// Returns a marker text when nothing is thrown, so that a comparison with the expected message
// fails readably. Exceptions other than Fault pass through and fail the test.
std::string FaultText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.what();
  }
  return "<no fault>";
}

// Leaves out the pack code, so offsets into the result start at the header. With the default
// header they reach the pack's own fields at 13: one byte of Pcode, four of Oid and eight of Time.
Bytes Body(const Pack& p) {
  DataOutputX out;
  p.Write(out);
  return std::move(out).ToByteArray();
}

TEST(PackIo, EmptyParamPackBytes) {
  ParamPack p;
  // Two bytes of code, 13 of header, four of Id, then one zero byte each for Request, Response and
  // the parameter count, 22 in all.
  Bytes expect = {0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00};
  EXPECT_EQ(ToBytesPack(p), expect);
}

TEST(PackIo, HeaderForms) {
  ParamPack p;
  p.Okind = 1;
  p.Pcode = 5;
  Bytes bytes = Body(p);
  // A nonzero Okind makes the writer start with 0x09, where the short form has the lead byte of
  // Pcode. The reader has to choose the form from that first byte alone.
  EXPECT_EQ(bytes[0], 0x09);
  ParamPack back;
  DataInputX in(bytes);
  back.Read(in);
  EXPECT_EQ(back.Okind, 1);
  EXPECT_EQ(back.Pcode, 5);

  // A first byte of 4 is the lead byte of a 4-byte Pcode.
  Bytes short_form = {0x04, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9};
  AbstractPack h;
  DataInputX in2(short_form);
  h.ReadHeader(in2);
  EXPECT_EQ(h.Pcode, 65536);
  EXPECT_EQ(h.Oid, 7);
  EXPECT_EQ(h.Time, 9);
  EXPECT_EQ(h.HeaderText(), "\nPcode= 65536 ,Oid= 7 ,Okind= 0 ,ONode= 0 ,Time= 9\n");
}

// A pack whose body is a given number of bytes (after the 2-byte code).
class SizedPack : public Pack {
 public:
  explicit SizedPack(std::size_t body) : body_(body) {}
  // A code that the factory does not know, which is enough here because these packs are written
  // and never read back.
  std::int16_t GetPackType() const override { return 0x7777; }
  void Write(DataOutputX& out) const override {
    // A nonzero filler, so that a body byte in the place of the zero padding would be noticed.
    for (std::size_t i = 0; i < body_; ++i) out.WriteByte(0xAA);
  }
  void Read(DataInputX&) override {}

 private:
  std::size_t body_;
};

TEST(PackIo, EcbPadding) {
  struct Case {
    std::size_t total;
    int block;
    std::size_t padded;
  };
  // 21 is rounded up to 32, but 32 is already a multiple of 16 and gets no further block. A block
  // size of 0 turns padding off.
  const Case cases[] = {{21, 16, 32}, {32, 16, 32}, {2, 16, 16}, {17, 24, 24}, {21, 0, 21}};
  for (const auto& c : cases) {
    // The pack code takes two bytes of the total, so the body is two shorter. A total of 2
    // therefore means an empty body.
    Bytes b = ToBytesPackECB(SizedPack(c.total - 2), c.block);
    ASSERT_EQ(b.size(), c.padded) << c.total;
    for (std::size_t i = c.total; i < b.size(); ++i) EXPECT_EQ(b[i], 0);
  }
}

TEST(PackIo, FactoryAndUnknownCodes) {
  EXPECT_NE(dynamic_cast<ParamPack*>(CreatePack(packtype::kParam).get()), nullptr);
  EXPECT_NE(dynamic_cast<TextPack*>(CreatePack(packtype::kText).get()), nullptr);
  EXPECT_NE(dynamic_cast<ExtensionPack*>(CreatePack(packtype::kExtension).get()), nullptr);
  for (std::int16_t code : {packtype::kTagCount, packtype::kAttr, std::int16_t{0x7777}}) {
    // Splits the code into high and low byte, the order in which it is read.
    Bytes b = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF), 1, 2, 3};
    DataInputX in(b);
    EXPECT_EQ(ReadPack(in), nullptr) << code;
    EXPECT_EQ(in.Available(), 3u);  // nothing more read
    auto r = ToPack(b);
    // The result is Ok and yet holds a null pointer, so a caller of ToPack has to test both before
    // using the pack.
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(*r, nullptr);
  }
}

TEST(PackIo, ParseErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // ParamPack: header (1+4+8), Id, Request, Response, count 1, key "k", then the value.
  auto param_with = [](Bytes value) {
    Bytes b = {0x01, 0x00, 0x00, 0, 0, 0, 0,    0,    0,    0,    0,    0,  0,
               0,    0,    0,    0, 0, 0, 0x00, 0x00, 0x01, 0x01, 0x01, 'k'};
    b.insert(b.end(), value.begin(), value.end());
    return b;
  };
  // Type codes show up in decimal in the messages: 0x15 is 21, and 0x32 is 50, a text where an int
  // map belongs. The list count 0x01 0xFE is -2, and the text pack's count is the largest signed
  // 64-bit number, which must be refused before anything is reserved or read for it.
  const Case cases[] = {
      {"int value", param_with({0x15, 0, 0, 0, 1}), "Pack parse error unknown value : 21"},
      {"negative list", param_with({0x46, 0x01, 0xFE}), "Pack parse error ILLEGAL MEMORY SIZE REQUEST -2"},
      {"huge text count",
       {0x07, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "Pack parse error ILLEGAL MEMORY SIZE REQUEST 9223372036854775807"},
      {"extension value not a map",
       {0x16, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x32, 0x00},
       "Pack parse error not an int map value : 50"},
  };
  for (const auto& c : cases) {
    auto r = ToPack(c.bytes);
    ASSERT_FALSE(r.Ok()) << c.name;
    EXPECT_EQ(r.Err().Message(), c.error) << c.name;
  }
}

TEST(ParamPack, RoundTripAndAccessors) {
  ParamPack p;
  p.Pcode = 1234567890123LL;
  p.Oid = -5;
  p.Time = 1700000000000LL;
  p.Id = 4;
  p.Request = 99;
  p.PutString("s", "text").PutLong("n", 7);
  auto map = std::make_shared<MapValue>();
  map->PutString("k", "v");
  p.PutMap("m", map);
  auto list = std::make_shared<ListValue>();
  list->AddLong(1);
  p.Put("l", list);

  auto r = ToPack(ToBytesPack(p));
  ASSERT_TRUE(r.Ok());
  // The pointer is borrowed from r, which keeps ownership, so r must outlive every use of back.
  auto* back = dynamic_cast<ParamPack*>(r->get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Pcode, p.Pcode);
  EXPECT_EQ(back->Oid, -5);
  EXPECT_EQ(back->Time, p.Time);
  EXPECT_EQ(back->Id, 4);
  EXPECT_EQ(back->Request, 99);
  EXPECT_EQ(back->GetString("s"), "text");
  EXPECT_EQ(back->GetLong("n"), 7);
  // A value of the wrong type gives the getter's default instead of a conversion or a fault.
  EXPECT_EQ(back->GetLong("s"), 0);
  EXPECT_EQ(back->GetString("absent"), "");
  // Get gives NULL_VALUE for a missing key, while GetMap gives a null pointer, so the two need
  // different tests by the caller.
  EXPECT_EQ(back->Get("absent"), NULL_VALUE);
  EXPECT_EQ(back->GetMap("absent"), nullptr);
  EXPECT_EQ(back->GetMap("m")->GetString("k"), "v");
  EXPECT_EQ(back->GetList("l")->Size(), 1);
  EXPECT_EQ(back->GetList("s"), nullptr);
  // GetMap faults on a value of another type, whereas GetList above returns null for the same
  // mistake.
  EXPECT_EQ(FaultText([&] { back->GetMap("s"); }), "not a map value : 50");
  EXPECT_EQ(ToBytesPack(*back), ToBytesPack(p));
  EXPECT_EQ(back->ToString(), "ParamPack\nId=4\nRequest=99\nResponse=0\n{s=text, n=7, m={k=v}, l=[1]}");
}

TEST(ParamPack, ThousandTwentyFourParametersReadNone) {
  DataOutputX out;
  ParamPack header_only;
  // The qualified call writes just the header, leaving Id, Request, Response and an arbitrary
  // count to be written by hand. An entry "k" with a null value follows, so the empty table comes
  // from the count and not from a lack of data.
  header_only.AbstractPack::WriteHeader(out);
  out.WriteInt(0).WriteDecimal(0).WriteDecimal(0).WriteDecimal(1024).WriteText("k").WriteByte(0);
  ParamPack p;
  DataInputX in(out.Buffer());
  p.Read(in);
  EXPECT_EQ(p.table.Size(), 0);
}

TEST(TextPack, RoundTrip) {
  TextPack p;
  p.records.push_back({textdiv::kProcessName, HashStr("bash"), "bash"});
  p.records.push_back({textdiv::kDiskMountPoint, HashStr("/"), "/"});
  auto r = ToPack(ToBytesPack(p));
  ASSERT_TRUE(r.Ok());
  auto* back = dynamic_cast<TextPack*>(r->get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->records, p.records);
  // The text form consists of the header alone; the records do not appear in it.
  EXPECT_EQ(back->ToString(), p.HeaderText());
}

TEST(TagCountPack, TagHashIsHash64OfTheTagBytes) {
  TagCountPack p;
  p.Category = "cat";
  p.PutTags("host", "a");
  // The encoded tag map: map code 0x50, count 1, the key with its length, then text code 0x32 and
  // the value "a".
  Bytes tag_bytes = {0x50, 0x01, 0x01, 0x04, 'h', 'o', 's', 't', 0x32, 0x01, 'a'};
  // Writing is what fills in tagHash, even though Body takes the pack by const reference. The
  // check on the hash must therefore come after this call.
  Bytes first = Body(p);
  EXPECT_EQ(p.tagHash, Hash64(tag_bytes));
  EXPECT_EQ(Body(p), first);  // the computed hash is kept and reused

  TagCountPack back;
  DataInputX in(first);
  back.Read(in);
  EXPECT_EQ(back.tagHash, p.tagHash);
  EXPECT_EQ(back.Category, "cat");
  EXPECT_EQ(back.Tags->GetString("host"), "a");
}

TEST(TagCountPack, NoTagsWritesZeroHash) {
  TagCountPack p;
  Bytes b = Body(p);
  // header 13 bytes, version 0, category "", tagHash 0, tags 0x50 0x00, data 0x50 0x00
  Bytes tail = {0x00, 0x00, 0x00, 0x50, 0x00, 0x50, 0x00};
  ASSERT_EQ(b.size(), 13 + tail.size());
  EXPECT_EQ(Bytes(b.begin() + 13, b.end()), tail);
  // Writing a pack without tags computes no hash, so the field still holds 0 afterwards.
  EXPECT_EQ(p.tagHash, 0);
}

TEST(TagCountPack, FieldConversions) {
  TagCountPack p;
  p.Put("i", 1);
  // The largest unsigned value has all 64 bits set. It is stored as a signed decimal with the same
  // bits and so comes back as -1.
  p.Put("u", std::uint64_t{18446744073709551615ull});
  p.Put("f", 1.5f);
  p.Put("d", 2.5);
  p.Put("s", "text");
  p.Put("v", std::make_shared<BoolValue>(true));
  p.PutTag("n", 3);
  // Size counts the six data fields and not the tag.
  EXPECT_EQ(p.Size(), 6);
  EXPECT_EQ(p.Data->Get("i")->GetValueType(), valuetype::kDecimal);
  EXPECT_EQ(ValueAs<DecimalValue>(p.Data->Get("u"))->Val, -1);
  EXPECT_EQ(p.Data->Get("f")->GetValueType(), valuetype::kFloat);
  EXPECT_EQ(p.Data->Get("d")->GetValueType(), valuetype::kDouble);
  EXPECT_EQ(p.Data->GetString("s"), "text");
  EXPECT_EQ(p.Data->Get("v")->GetValueType(), valuetype::kBool);
  EXPECT_EQ(p.Tags->Get("n")->GetValueType(), valuetype::kDecimal);
}

TEST(TagCountPack, NonMapTagsFault) {
  TagCountPack p;
  DataOutputX out;
  p.WriteHeader(out);
  // Version 0, category "c" and tag hash 0 are valid; the text code 0x32 then stands where the tag
  // map should start.
  out.WriteByte(0).WriteText("c").WriteDecimal(0).WriteByte(0x32).WriteText("x");
  DataInputX in(out.Buffer());
  EXPECT_EQ(FaultText([&] { p.Read(in); }), "not a map value : 50");
}

TEST(AttrPack, RoundTripAndNonMap) {
  AttrPack p;
  p.Attr->PutString("os", "linux");
  Bytes b = Body(p);
  EXPECT_EQ(b[13], 0x01);  // version
  AttrPack back;
  DataInputX in(b);
  back.Read(in);
  EXPECT_EQ(back.Attr->GetString("os"), "linux");
  EXPECT_EQ(back.ToString(), back.HeaderText());

  // Index 14 is the type code of the map, right after the version byte at 13.
  b[14] = 0x32;  // a text where the map belongs
  AttrPack bad;
  DataInputX in2(b);
  EXPECT_EQ(FaultText([&] { bad.Read(in2); }), "not a map value : 50");
}

TEST(ExtensionPack, RoundTripThroughTheFactory) {
  auto p = NewExtensionPack();
  p->IsProjectWide = true;
  p->Header.Put("cpu", 1);
  p->Header.Put("mem", 2);
  p->Value->Put(1, std::make_shared<DoubleValue>(0.5));
  p->Meta->PutString("unit", "%");
  Bytes bytes = ToBytesPack(*p);
  auto r = ToPack(bytes);
  ASSERT_TRUE(r.Ok());
  auto* back = dynamic_cast<ExtensionPack*>(r->get());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsProjectWide);
  EXPECT_EQ(back->Header.ToString(), "{cpu=1, mem=2}");
  EXPECT_TRUE(back->Value->Equals(p->Value));
  EXPECT_EQ(back->Meta->GetString("unit"), "%");
  // Equal bytes after a second encoding also show that the order of the entries survived the read.
  EXPECT_EQ(ToBytesPack(*back), bytes);
}

TEST(SMExtension, WireLayout) {
  SMExtension p;
  p.isProjectwide = true;
  // 200 needs two bytes as a decimal, because the single byte 0xC8 would read as -56.
  p.values->Put(3, std::make_shared<DecimalValue>(200));
  Bytes b = Body(p);
  // Version and project flag come first, then three int maps, each opened by 0x51. The first and
  // last are empty; the middle one has a count of 1, the key 3 in four bytes and the decimal
  // 0x00C8.
  Bytes tail = {0x01, 0x01, 0x51, 0x00, 0x51, 0x01, 0x01, 0, 0, 0, 3, 0x14, 0x02, 0x00, 0xC8, 0x51, 0x00};
  EXPECT_EQ(Bytes(b.begin() + 13, b.end()), tail);
  SMExtension back;
  DataInputX in(b);
  back.Read(in);
  EXPECT_EQ(back.ver, 1);
  EXPECT_TRUE(back.isProjectwide);
  EXPECT_TRUE(back.values->Equals(p.values));
  EXPECT_EQ(back.header->Size(), 0);
}

}  // namespace
}  // namespace ostrel
