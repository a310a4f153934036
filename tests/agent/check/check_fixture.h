// Shared pieces of the availability-check tests: a configuration snapshot, the agent
// identity in the security master, and a peer that speaks the hello.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "config/config.h"
#include "io/bytes.h"
#include "io/net_helpers.h"
#include "platform/tcp.h"
#include "security/security_master.h"

namespace ostrel::check::testing {

inline constexpr std::int64_t kPcode = 0x0102030405060708;
inline constexpr std::int32_t kOid = 0x0A0B0C0D;

// The hello those two values give.
inline Bytes ExpectedHello() {
  return Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D};
}

// Gives the agent a known identity for the test and puts the old one back after it.
class AgentIdentity {
 public:
  AgentIdentity() {
    auto& m = secure::GetSecurityMaster();
    pcode_ = m.PCODE.exchange(kPcode);
    oid_ = m.OID.exchange(kOid);
  }
  ~AgentIdentity() {
    auto& m = secure::GetSecurityMaster();
    m.PCODE = pcode_;
    m.OID = oid_;
  }

 private:
  std::int64_t pcode_;
  std::int32_t oid_;
};

inline std::shared_ptr<const config::Config> Snapshot(const config::Config& c) {
  return std::make_shared<const config::Config>(c);
}

// Reads exactly n bytes or fails the test.
inline Bytes ReadExactly(platform::TcpConn& conn, std::size_t n) {
  conn.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  auto got = NetReadHelper(conn).ReadBytes(static_cast<std::int64_t>(n));
  EXPECT_TRUE(got) << got.Err().Message();
  return got ? *got : Bytes{};
}

}  // namespace ostrel::check::testing
