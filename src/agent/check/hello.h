// The down-check hello: 12 bytes, big-endian, that agents of one project exchange on the
// peer port so that each learns who the other is.
//
//   offset  size  field
//   0       8     project code (PCODE)
//   8       4     agent id (OID)
#pragma once

#include <chrono>
#include <cstddef>

#include "io/bytes.h"
#include "platform/tcp.h"

namespace ostrel::check {

inline constexpr std::size_t kHelloSize = 12;

// This agent's hello, from the security master.
Bytes OwnHello();

// The checking side: reads the peer's hello (8 bytes, then 4) and, when both arrived,
// writes this agent's own. The whole exchange ends within `timeout` (a peer that accepts
// and stays silent must not hold the pass). True when the hellos were exchanged.
bool GreetAsChecker(platform::TcpConn& conn, std::chrono::milliseconds timeout);

// The listening side: writes this agent's hello and, when that worked, reads the peer's
// 12 bytes (8, then 4) and ignores them; all within `timeout`. Closes the connection.
void AnswerHello(platform::TcpConn& conn, std::chrono::milliseconds timeout);

}  // namespace ostrel::check
