// Shared plumbing of the server-metric packs: every record travels in its own
// blob, and record lists are a Decimal count followed by the records.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/bytes.h"
#include "io/data_input.h"
#include "io/data_output.h"
#include "util/fault.h"

namespace ostrel::smpack {

// Most records a list may announce. The reader never trusts a count further:
// it grows the list as records arrive and stops at the end of its input.
inline constexpr std::int64_t kMaxListRecords = 65536;

// Room reserved up front for a list, whatever its count says.
inline constexpr std::int64_t kListReserve = 1024;

[[noreturn]] void RefuseCount(std::int64_t count);

// Bytes that WriteDecimal(v) appends.
constexpr std::size_t DecimalSize(std::int64_t v) {
  if (v == 0) return 1;
  if (v >= -128 && v <= 127) return 2;
  if (v >= -32768 && v <= 32767) return 3;
  if (v >= -8388608 && v <= 8388607) return 4;
  if (v >= INT32_MIN && v <= INT32_MAX) return 5;
  if (v >= -549755813888LL && v <= 549755813887LL) return 6;
  return 9;
}

// Bytes of the length prefix that WriteBlob puts before `len` bytes.
constexpr std::size_t BlobPrefixSize(std::size_t len) { return len <= 253 ? 1 : len <= 65535 ? 3 : 5; }

// Takes the same writes as DataOutputX and only counts the bytes they would
// append, so that a record's blob length is known before its fields are written.
class SizeCounter {
 public:
  SizeCounter& WriteByte(std::uint8_t) { return Add(1); }
  SizeCounter& WriteBool(bool) { return Add(1); }
  SizeCounter& WriteShort(std::int32_t) { return Add(2); }
  SizeCounter& WriteInt(std::int32_t) { return Add(4); }
  SizeCounter& WriteLong(std::int64_t) { return Add(8); }
  SizeCounter& WriteFloat(float) { return Add(4); }
  SizeCounter& WriteDouble(double) { return Add(8); }
  SizeCounter& WriteDecimal(std::int64_t v) { return Add(DecimalSize(v)); }
  SizeCounter& WriteBlob(const Bytes& b) { return Add(BlobPrefixSize(b.size()) + b.size()); }
  SizeCounter& WriteText(std::string_view t) { return Add(BlobPrefixSize(t.size()) + t.size()); }
  SizeCounter& Add(std::size_t n) {
    size_ += n;
    return *this;
  }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Takes the same writes as DataOutputX and stores them at a place in memory
// whose size the caller has measured with a SizeCounter; nothing is checked.
class SpanWriter {
 public:
  explicit SpanWriter(std::uint8_t* at) : at_(at) {}

  SpanWriter& WriteByte(std::uint8_t b) {
    *at_++ = b;
    return *this;
  }
  SpanWriter& WriteBool(bool v) { return WriteByte(v ? 1 : 0); }
  SpanWriter& WriteShort(std::int32_t v) { return Put(static_cast<std::uint64_t>(v), 2); }
  SpanWriter& WriteInt(std::int32_t v) {
    return Put(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 4);
  }
  SpanWriter& WriteLong(std::int64_t v) { return Put(static_cast<std::uint64_t>(v), 8); }
  SpanWriter& WriteFloat(float v) { return Put(std::bit_cast<std::uint32_t>(v), 4); }
  SpanWriter& WriteDouble(double v) { return Put(std::bit_cast<std::uint64_t>(v), 8); }
  // Lead byte = number of value bytes, then the low bytes of v.
  SpanWriter& WriteDecimal(std::int64_t v) {
    auto width = DecimalSize(v) - 1;
    WriteByte(static_cast<std::uint8_t>(width));
    return Put(static_cast<std::uint64_t>(v), width);
  }
  SpanWriter& WriteBlob(const Bytes& b) { return WriteBlob(b.data(), b.size()); }
  SpanWriter& WriteText(std::string_view t) {
    return WriteBlob(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }
  SpanWriter& WriteBlobPrefix(std::size_t len) {
    if (len <= 253) return WriteByte(static_cast<std::uint8_t>(len));
    if (len <= 65535) return WriteByte(255).Put(len, 2);
    return WriteByte(254).Put(len, 4);
  }
  const std::uint8_t* Position() const { return at_; }

 private:
  SpanWriter& Put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) {
      at_[i] = static_cast<std::uint8_t>(v & 0xFF);
      v >>= 8;
    }
    at_ += width;
    return *this;
  }
  SpanWriter& WriteBlob(const std::uint8_t* data, std::size_t len) {
    WriteBlobPrefix(len);
    if (len) std::memcpy(at_, data, len);
    at_ += len;
    return *this;
  }

  std::uint8_t* at_;
};

// The length prefix of a blob of `len` bytes, exactly as WriteBlob writes it.
void WriteBlobPrefix(DataOutputX& out, std::size_t len);
inline void WriteBlobPrefix(SizeCounter& out, std::size_t len) { out.Add(BlobPrefixSize(len)); }
inline void WriteBlobPrefix(SpanWriter& out, std::size_t len) { out.WriteBlobPrefix(len); }

// Blobs up to this size are built on the stack and appended in one piece.
inline constexpr std::size_t kStackBlob = 512;

// Writes a record as one blob without a writer of its own: `fields(w)` is
// called with a SizeCounter to learn the blob's length and then with the
// writer that takes the bytes, so it must write the same fields each time.
// The bytes equal WriteBlob of the fields written to a writer of their own.
template <class Writer, class Fields>
void WriteInBlob(Writer& out, const Fields& fields) {
  SizeCounter size;
  fields(size);
  std::size_t len = size.Size();
  if constexpr (std::is_same_v<Writer, DataOutputX>) {
    std::size_t total = BlobPrefixSize(len) + len;
    if (total <= kStackBlob) {
      std::uint8_t buf[kStackBlob];
      SpanWriter span(buf);
      span.WriteBlobPrefix(len);
      fields(span);
      assert(span.Position() == buf + total);
      out.WriteBytes(buf, total);
      return;
    }
  }
  WriteBlobPrefix(out, len);
  fields(out);
}

// Writes what `fill(DataOutputX&)` writes, through a writer of its own, as one
// blob. For bodies that cannot be measured (those holding a pack header).
template <class Fill>
void WriteBufferedBlob(DataOutputX& out, const Fill& fill) {
  DataOutputX body(128);
  fill(body);
  out.WriteBlob(body.Buffer());
}

// Reads one blob and hands a reader over its bytes to `fields(DataInputX&)`.
// Fields missing at the end of a short blob read as zeros; extra bytes of a
// longer one are skipped with the blob.
template <class Fields>
void ReadInBlob(DataInputX& in, const Fields& fields) {
  DataInputX body = in.ReadBlobView();
  fields(body);
}

// Decimal count, then each record's own Write.
template <class Rec>
void WriteList(DataOutputX& out, const std::vector<Rec>& list) {
  out.WriteDecimal(static_cast<std::int64_t>(list.size()));
  for (const Rec& r : list) r.Write(out);
}

enum class NegativeCount { kRefuse, kEmpty };

// Reads `count` records with each one's Read. A count above kMaxListRecords is
// refused (the pack read is abandoned); a negative one is refused or read as
// an empty list. Records stop at the end of the input whatever the count.
template <class Rec>
void ReadList(DataInputX& in, std::int64_t count, std::vector<Rec>& list, NegativeCount negative) {
  list.clear();
  if (count < 0 && negative == NegativeCount::kRefuse) RefuseCount(count);
  if (count > kMaxListRecords) RefuseCount(count);
  if (count <= 0) return;
  std::int64_t room =
      std::min<std::int64_t>({count, static_cast<std::int64_t>(in.Available()), kListReserve});
  list.reserve(static_cast<std::size_t>(room));
  for (std::int64_t i = 0; i < count && in.Available() > 0; ++i) list.emplace_back().Read(in);
}

}  // namespace ostrel::smpack
