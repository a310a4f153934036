// The TCP table through the kernel's socket-diagnostics netlink dump, against /proc/net/tcp.
#include "platform/linux/tcp_diag.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

#include "platform/linux/fixture.h"
#include "platform/linux/netlink_message.h"
#include "platform/linux/procfs_read.h"
#include "platform/tcp.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;
using ostrel::testing::NetlinkMessage;

// Both the sort order and the equality of rows come from this one tuple, so two rows count as the
// same only when all six fields agree, the inode included.
auto Key(const ProcTcpRow& r) {
  return std::tuple(r.state, r.local, r.local_port, r.remote, r.remote_port, r.inode);
}

std::vector<ProcTcpRow> Sorted(std::vector<ProcTcpRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return Key(a) < Key(b); });
  return rows;
}

// Either list may have its own order, so both are sorted before they are compared. The
// four-iterator std::equal also fails on different lengths, so a missing or doubled row is a
// mismatch.
bool SameRows(const std::vector<ProcTcpRow>& a, const std::vector<ProcTcpRow>& b) {
  auto sa = Sorted(a), sb = Sorted(b);
  return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end(),
                    [](const auto& x, const auto& y) { return Key(x) == Key(y); });
}

// The span only points into the string. A temporary Fixture(...) passed here lives until the end
// of the full expression, long enough for the parser call around it, but the span must not be
// kept.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Recorded on one host at one moment: a listener on 127.0.0.1:47123 with an accepted
// connection whose peer half-closed (close-wait / fin-wait-2), one still in the accept
// queue (no inode yet), one in time-wait; an IPv6 listener on [::1]:47124 with a connection.
TEST(TcpDiag, RecordedDumpHasTheRowsOfProcNetTcp) {
  auto v4 = ParseTcpDiagReply(Bytes(Fixture("tcp_diag4.bin")));
  ASSERT_TRUE(v4) << v4.Err().Message();
  auto proc4 = ParseProcNetTcp(Fixture("tcp_diag4_proc.txt"), false);
  ASSERT_EQ(proc4.size(), 6u);
  EXPECT_TRUE(SameRows(*v4, proc4));

  auto v6 = ParseTcpDiagReply(Bytes(Fixture("tcp_diag6.bin")));
  ASSERT_TRUE(v6) << v6.Err().Message();
  auto proc6 = ParseProcNetTcp(Fixture("tcp_diag6_proc.txt"), true);
  ASSERT_EQ(proc6.size(), 3u);
  EXPECT_TRUE(SameRows(*v6, proc6));

  // Gives a count and not a yes or no, so the checks for 1 also catch a row reported twice.
  auto find = [](const std::vector<ProcTcpRow>& rows, std::uint32_t state, std::uint16_t lport) {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const auto& r) { return r.state == state && r.local_port == lport; });
  };
  EXPECT_EQ(find(*v4, tcpstate::kListen, 47123), 1);
  EXPECT_EQ(find(*v4, tcpstate::kCloseWait, 47123), 1);
  EXPECT_EQ(find(*v4, tcpstate::kFinWait2, 51916), 1);
  EXPECT_EQ(find(*v4, tcpstate::kTimeWait, 51918), 1);
  EXPECT_EQ(find(*v6, tcpstate::kListen, 47124), 1);
  for (const auto& r : *v4) {
    if (r.state == tcpstate::kListen) {
      EXPECT_EQ(r.inode, 2312232u);
      // The address bytes 7F 00 00 01 read as a little-endian word give 0x0100007F. Port 47123 is
      // 0xB813, and its raw form has the two bytes swapped, 0x13B8.
      EXPECT_EQ(ToMibRow(r, 0).dwLocalAddr, 0x0100007Fu);
      EXPECT_EQ(ToMibRow(r, 0).dwLocalPort, PortForm(47123));
    }
    if (r.state == tcpstate::kTimeWait) {
      // A socket in time-wait no longer belongs to a process, so the kernel reports inode 0 for
      // it.
      EXPECT_EQ(r.inode, 0u);
    }
  }
}

TEST(TcpDiag, DamagedRepliesAreErrors) {
  std::string good = Fixture("tcp_diag4.bin");
  std::string done = NetlinkMessage(NLMSG_DONE, std::string(4, '\0'));
  // A netlink refusal carries the errno negated at the start of its payload. The expected text is
  // strerror of the positive number, so the parser has to turn the sign back.
  int eperm = -EPERM;
  std::string refused = NetlinkMessage(NLMSG_ERROR, std::string(reinterpret_cast<const char*>(&eperm), 4));
  // Cutting 30 bytes removes more than the end message, which is 20 bytes long (16 of header, 4 of
  // payload), so the cut lands in the message before it. Cutting exactly done.size() leaves whole
  // messages without an end. Seven bytes are fewer than one header.
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut inside a message", good.substr(0, good.size() - 30), "overruns"},
      {"no end message", good.substr(0, good.size() - done.size()), "ends before its end message"},
      {"kernel refusal", refused, std::strerror(EPERM)},
      {"message too short for a socket", NetlinkMessage(SOCK_DIAG_BY_FAMILY, "abc") + done,
       "shorter than a socket record"},
      {"stray bytes", done.substr(0, 7), "stray bytes"},
  };
  for (const auto& c : cases) {
    auto rows = ParseTcpDiagReply(Bytes(c.bytes));
    ASSERT_FALSE(rows) << c.what;
    EXPECT_NE(rows.Err().Message().find(c.error), std::string::npos)
        << c.what << ": " << rows.Err().Message();
  }
  // An empty table is just the end message.
  auto empty = ParseTcpDiagReply(Bytes(done));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Sockets of other processes come and go between two reads, so the two must agree in one
// of a few tries; this test's own sockets must appear in every dump.
TEST(TcpDiag, LiveDumpMatchesProcNetTcp) {
  auto listener = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  // Three rows come of this pair: the listener, the dialled end, and the end on the listener's
  // side, which exists once the handshake is done even though nothing here accepts it. Both
  // objects must live through the loop.
  auto conn = DialTcp("127.0.0.1", (*listener)->Port(), std::chrono::seconds(5));
  ASSERT_TRUE(conn);
  auto port = static_cast<std::uint16_t>((*listener)->Port());
  bool same = false;
  for (int attempt = 0; attempt < 5 && !same; ++attempt) {
    auto dumped = DumpTcpSockets(AF_INET);
    ASSERT_TRUE(dumped) << dumped.Err().Message();
    std::string text;
    ASSERT_EQ(ReadKernelFile("/proc/net/tcp", text), 0);
    auto proc = ParseProcNetTcp(text, false);
    EXPECT_GE(std::count_if(dumped->begin(), dumped->end(),
                            [&](const auto& r) { return r.local_port == port || r.remote_port == port; }),
              3);
    same = SameRows(*dumped, proc);
  }
  EXPECT_TRUE(same);
  auto v6 = DumpTcpSockets(AF_INET6);
  ASSERT_TRUE(v6) << v6.Err().Message();
}

// An IPv6 listener on the loopback; port 0 when the host has no IPv6.
class Listener6 {
 public:
  // Any failing step returns early with port_ still 0, which the test takes as its sign to skip.
  // The zeroed sin6_port lets the kernel choose a port, and getsockname then overwrites the
  // address with the chosen one.
  Listener6() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin6_port);
  }
  // The descriptor can be open even when Port() is 0, since bind or listen may fail after socket
  // succeeded.
  ~Listener6() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Listener6(const Listener6&) = delete;
  Listener6& operator=(const Listener6&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The one-walk request form gives the sockets of both families in one reply.
TEST(TcpDiag, OneDumpHoldsBothFamilies) {
  auto v4 = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(v4);
  Listener6 v6;
  if (v6.Port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  auto both = DumpTcpSocketsOfBothFamilies();
  ASSERT_TRUE(both) << both.Err().Message();
  auto listed = [&](int port) {
    return std::any_of(both->begin(), both->end(), [&](const auto& r) { return r.local_port == port; });
  };
  EXPECT_TRUE(listed((*v4)->Port()));
  EXPECT_TRUE(listed(v6.Port()));
}

}  // namespace
}  // namespace ostrel::platform::procfs
