/*
 * Moves exact amounts of bytes over a TCP connection that the helpers only refer to, so it must
 * outlive them. The fixed-width reads all go through ReadBytes and hand its error on unchanged.
 * Failures come back as results, not exceptions.
 */
#include "io/net_helpers.h"

#include "util/fault.h"

namespace ostrel {
namespace {

// Callers pass at most eight bytes; with more, the first ones would be shifted out.
std::uint64_t BigEndian(const Bytes& b) {
  std::uint64_t v = 0;
  for (auto x : b) v = (v << 8) | x;
  return v;
}

}  // namespace

Result<Bytes> NetReadHelper::ReadBytes(std::int64_t n) {
  Bytes out;
  // A size that NewByteArray refuses with a Fault becomes an error before anything is read.
  try {
    out = NewByteArray(n);
  } catch (const Fault& f) {
    return Error(f.what());
  }
  std::size_t got = 0;
  while (got < out.size()) {
    // Asks only for what is still missing, so bytes of the next message stay in the connection.
    auto r = tcp_.Read(out.data() + got, out.size() - got);
    if (!r) return r.Err();
    got += *r;
  }
  return out;
}

Result<std::uint8_t> NetReadHelper::ReadByte() {
  auto b = ReadBytes(1);
  if (!b) return b.Err();
  return (*b)[0];
}

Result<std::int16_t> NetReadHelper::ReadShort() {
  auto b = ReadBytes(2);
  if (!b) return b.Err();
  return static_cast<std::int16_t>(BigEndian(*b));
}

Result<std::int32_t> NetReadHelper::ReadInt() {
  auto b = ReadBytes(4);
  if (!b) return b.Err();
  return static_cast<std::int32_t>(BigEndian(*b));
}

Result<std::int64_t> NetReadHelper::ReadLong() {
  auto b = ReadBytes(8);
  if (!b) return b.Err();
  return static_cast<std::int64_t>(BigEndian(*b));
}

Result<Bytes> NetReadHelper::ReadIntBytesLimit(std::int32_t max) {
  auto n = ReadInt();
  if (!n) return n.Err();
  // Checked before ReadBytes allocates; n equal to max is accepted.
  if (*n < 0 || *n > max) return Error("ReadIntBytesLimit max reached ");
  return ReadBytes(*n);
}

Error NetWriteHelper::WriteBytes(const Bytes& bytes, std::chrono::milliseconds timeout) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Renewed for every partial write, so the timeout limits each write and not the whole
    // transfer.
    tcp_.SetWriteDeadline(std::chrono::steady_clock::now() + timeout);
    auto r = tcp_.Write(bytes.data() + done, bytes.size() - done);
    if (!r) {
      tcp_.Close();
      return r.Err();
    }
    done += *r;
  }
  // Clears the deadline so that it cannot expire on a later write.
  tcp_.SetWriteDeadline(std::nullopt);
  return Error();
}

}  // namespace ostrel
