// Exact-count reads from and deadline writes to the server connection.
#pragma once

#include <chrono>
#include <cstdint>

#include "io/bytes.h"
#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel {

class NetReadHelper {
 public:
  explicit NetReadHelper(platform::TcpConn& tcp) : tcp_(tcp) {}

  // Exactly n bytes, reading as often as it takes; the first error ends it.
  Result<Bytes> ReadBytes(std::int64_t n);
  Result<std::uint8_t> ReadByte();
  Result<std::int16_t> ReadShort();
  Result<std::int32_t> ReadInt();
  Result<std::int64_t> ReadLong();
  // A 32-bit length n, then n bytes; a negative or oversized n reads nothing more.
  Result<Bytes> ReadIntBytesLimit(std::int32_t max);

 private:
  platform::TcpConn& tcp_;
};

class NetWriteHelper {
 public:
  explicit NetWriteHelper(platform::TcpConn& tcp) : tcp_(tcp) {}

  // Writes the whole array, each write under now+timeout; closes the
  // connection on the first write error.
  Error WriteBytes(const Bytes& bytes, std::chrono::milliseconds timeout);

 private:
  platform::TcpConn& tcp_;
};

}  // namespace ostrel
