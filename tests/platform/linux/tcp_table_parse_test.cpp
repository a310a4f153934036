// /proc/net/tcp and tcp6 rows, and the raw forms of the Windows tables they become.
#include "platform/linux/tcp_table_parse.h"

#include <gtest/gtest.h>

#include "platform/linux/fixture.h"
#include "platform/linux/socket_owners.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;

TEST(TcpTableParse, Ipv4RowsAndStates) {
  auto rows = ParseProcNetTcp(Fixture("net_tcp.txt"), false);
  ASSERT_EQ(rows.size(), 7u);  // the malformed row is skipped
  EXPECT_EQ(rows[0].state, tcpstate::kListen);
  EXPECT_EQ(rows[0].local_port, 80);
  EXPECT_EQ(rows[0].inode, 1001u);
  EXPECT_EQ(rows[1].local[0], 127);
  EXPECT_EQ(rows[1].local[3], 1);
  EXPECT_EQ(rows[1].local_port, 8080);
  EXPECT_EQ(rows[2].local[0], 10);
  EXPECT_EQ(rows[2].local[3], 200);
  EXPECT_EQ(rows[3].state, tcpstate::kEstab);
  EXPECT_EQ(rows[3].remote_port, 50000);
  EXPECT_EQ(rows[4].remote[0], 192);
  EXPECT_EQ(rows[4].remote[3], 9);
  EXPECT_EQ(rows[5].state, tcpstate::kTimeWait);
  EXPECT_EQ(rows[5].inode, 0u);
}

TEST(TcpTableParse, WindowsRawForms) {
  auto rows = ParseProcNetTcp(Fixture("net_tcp.txt"), false);
  // Port 80 reads 20480; 127.0.0.1 reads 0x0100007F; 10.0.0.200 reads 0xC800000A.
  MibTcpRowOwnerPid m = ToMibRow(rows[3], 77);
  // 80 is 0x0050, and with its two bytes swapped 0x5000, which is 20480.
  EXPECT_EQ(m.dwLocalPort, 20480u);
  EXPECT_EQ(m.dwLocalAddr, 0x0100007Fu);
  EXPECT_EQ(m.dwRemotePort, PortForm(50000));
  // 50000 is 0xC350, so the swapped form is 0x50C3; the literal also pins PortForm, which the line
  // above relies on.
  EXPECT_EQ(m.dwRemotePort, 0x50C3u);
  EXPECT_EQ(m.dwOwningPid, 77u);
  EXPECT_EQ(m.dwState, tcpstate::kEstab);
  EXPECT_EQ(ToMibRow(rows[2], 0).dwLocalAddr, 0xC800000Au);
  EXPECT_EQ(ToMibRow(rows[2], 0).dwLocalPort, 0xBB01u);  // 443
  EXPECT_EQ(ToMibRow(rows[0], 0).dwLocalAddr, 0u);
}

TEST(TcpTableParse, Ipv6RowsIncludingMappedAddresses) {
  auto rows = ParseProcNetTcp(Fixture("net_tcp6.txt"), true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, tcpstate::kListen);
  EXPECT_EQ(rows[0].local_port, 22);
  std::array<std::uint8_t, 16> loopback{};
  // In the kernel's text ::1 is four host-order words, the last of them 01000000 on a
  // little-endian machine, so only byte 15 may end up set.
  loopback[15] = 1;
  EXPECT_EQ(rows[1].local, loopback);
  EXPECT_EQ(rows[1].remote_port, 0xD431);
  EXPECT_EQ(rows[2].state, tcpstate::kCloseWait);
  std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(rows[2].local, mapped);
  MibTcp6Row m = ToMib6Row(rows[2]);
  EXPECT_EQ(m.dwLocalPort, PortForm(8080));
  EXPECT_EQ(m.LocalAddr, mapped);
  // An IPv4 table does not read IPv6 addresses, nor the other way round.
  EXPECT_TRUE(ParseProcNetTcp(Fixture("net_tcp6.txt"), false).empty());
  // The address fields differ in width, 8 hex digits against 32, so rows of the other family are
  // dropped and not misread.
  EXPECT_TRUE(ParseProcNetTcp(Fixture("net_tcp.txt"), true).empty());
}

TEST(TcpTableParse, KernelStatesToTableStates) {
  // Kernel codes 0x03 and 0x0C both become kSynRcvd, so the mapping cannot be reversed; 0x0D has
  // no table state and gives 0.
  struct Case {
    unsigned kernel;
    std::uint32_t mib;
  } cases[] = {{0x01, tcpstate::kEstab},
               {0x02, tcpstate::kSynSent},
               {0x03, tcpstate::kSynRcvd},
               {0x04, tcpstate::kFinWait1},
               {0x05, tcpstate::kFinWait2},
               {0x06, tcpstate::kTimeWait},
               {0x07, tcpstate::kClosed},
               {0x08, tcpstate::kCloseWait},
               {0x09, tcpstate::kLastAck},
               {0x0A, tcpstate::kListen},
               {0x0B, tcpstate::kClosing},
               {0x0C, tcpstate::kSynRcvd},
               {0x0D, 0}};
  for (const auto& c : cases) EXPECT_EQ(MibStateOf(c.kernel), c.mib) << c.kernel;
}

// A result of 0 means no socket inode. The text between the brackets must be a number as a whole:
// 12x gives 0, not 12.
TEST(SocketOwners, InodeOfLinkText) {
  EXPECT_EQ(SocketInodeOf("socket:[12345]"), 12345u);
  EXPECT_EQ(SocketInodeOf("pipe:[12345]"), 0u);
  EXPECT_EQ(SocketInodeOf("socket:[]"), 0u);
  EXPECT_EQ(SocketInodeOf("socket:[12x]"), 0u);
  EXPECT_EQ(SocketInodeOf("/dev/null"), 0u);
}

// The process task asks for the same listeners every 20 s: the descriptors of every process
// are walked again only when a socket is new or its owner has ended.
TEST(SocketOwners, WalkOnlyWhenTheSocketSetChanges) {
  int walks = 0;
  std::unordered_set<std::uint32_t> alive{100, 200};
  std::unordered_map<std::uint64_t, std::uint32_t> held{{11, 100}, {12, 200}};
  // The cache gets two callbacks: one finds the owners of the wanted inodes, the other tells
  // whether a process is still alive. Both capture by reference, so later edits to held and alive
  // change what the cache sees.
  SocketOwnerCache cache(
      [&](const std::unordered_set<std::uint64_t>& wanted) {
        ++walks;
        std::unordered_map<std::uint64_t, std::uint32_t> out;
        for (auto i : wanted)
          if (held.count(i)) out[i] = held[i];
        return out;
      },
      [&](std::uint32_t pid) { return alive.count(pid) > 0; });
  using Owners = std::unordered_map<std::uint64_t, std::uint32_t>;
  EXPECT_EQ(cache.Owners({11, 12, 13}), (Owners{{11, 100}, {12, 200}}));  // 13: no owner found
  EXPECT_EQ(cache.Owners({11, 12, 13}), (Owners{{11, 100}, {12, 200}}));
  EXPECT_EQ(cache.Owners({12}), (Owners{{12, 200}}));
  // One walk served three calls: inode 13 had no owner and still caused no second walk, and the
  // smaller set was answered from what was already known.
  EXPECT_EQ(walks, 1);
  held[14] = 100;
  EXPECT_EQ(cache.Owners({11, 14}), (Owners{{11, 100}, {14, 100}}));  // a new socket
  EXPECT_EQ(walks, 2);
  // The remembered owner of 12 is still 200; the liveness callback is what shows that answer to be
  // stale and brings on the third walk.
  alive.erase(200);  // the owner ended; its socket passed to another process
  held[12] = 300;
  alive.insert(300);
  EXPECT_EQ(cache.Owners({12}), (Owners{{12, 300}}));
  EXPECT_EQ(walks, 3);
  EXPECT_TRUE(cache.Owners({}).empty());
  EXPECT_EQ(walks, 3);
}

}  // namespace
}  // namespace ostrel::platform::procfs
