/*
 * Exchanges the fixed-size hello on a connection that is already open. The two sides run in
 * opposite order: the listener writes first and the checker reads first, so they do not both wait
 * for the other to begin.
 */
#include "agent/check/hello.h"

#include "io/net_helpers.h"
#include "security/security_master.h"

namespace ostrel::check {

Bytes OwnHello() {
  auto& master = secure::GetSecurityMaster();
  const auto pcode = static_cast<std::uint64_t>(master.PCODE.load());
  const auto oid = static_cast<std::uint32_t>(master.OID.load());
  Bytes out;
  out.reserve(kHelloSize);
  // Shifts from 56 down to 0 put the highest byte first: a project code of 258 becomes six zero
  // bytes, then 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(pcode >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(oid >> shift));
  return out;
}

bool GreetAsChecker(platform::TcpConn& conn, std::chrono::milliseconds timeout) {
  conn.SetReadDeadline(std::chrono::steady_clock::now() + timeout);
  NetReadHelper in(conn);
  if (!in.ReadLong()) return false;
  if (!in.ReadInt()) return false;
  return !NetWriteHelper(conn).WriteBytes(OwnHello(), timeout);
}

void AnswerHello(platform::TcpConn& conn, std::chrono::milliseconds timeout) {
  if (!NetWriteHelper(conn).WriteBytes(OwnHello(), timeout)) {
    conn.SetReadDeadline(std::chrono::steady_clock::now() + timeout);
    NetReadHelper in(conn);
    if (in.ReadLong()) in.ReadInt();
  }
  conn.Close();
}

}  // namespace ostrel::check
