// Interface counters from the RTM_GETLINK dump against the sysfs statistics files.
#include "platform/linux/link_stats.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/linux/fixture.h"
#include "platform/linux/netlink_message.h"
#include "platform/linux/procfs_read.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;
using ostrel::testing::NetlinkMessage;

// The order matters: it is the column order of the values in rtm_getlink_sysfs.txt, and the live
// test uses the same positions for its before and after readings.
const char* const kFiles[] = {"rx_bytes",  "tx_bytes",  "rx_packets", "tx_packets",
                              "rx_errors", "tx_errors", "rx_dropped", "tx_dropped"};

// A view, not a copy: the string must outlive its use. A temporary passed inside the parse call
// lives until that call's full expression ends.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Recorded on one host while its sysfs counters stood still (read before and after the dump).
TEST(LinkStats, RecordedDumpHasTheSysfsCounters) {
  auto links = ParseLinkStatsReply(Bytes(Fixture("rtm_getlink.bin")));
  ASSERT_TRUE(links) << links.Err().Message();
  std::map<std::string, LinkStats> by_name;
  for (const auto& l : *links) by_name[l.name] = l;

  std::istringstream rows(Fixture("rtm_getlink_sysfs.txt"));
  std::string line;
  std::size_t seen = 0;
  while (std::getline(rows, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name;
    f >> name;
    // Checked before the lookups below, because operator[] would add an all-zero entry for a
    // missing interface and hide that it is missing.
    ASSERT_TRUE(by_name.count(name)) << name;
    for (const char* file : kFiles) {
      std::uint64_t want = 0;
      f >> want;
      EXPECT_EQ(StatNamed(by_name[name], file), want) << name << " " << file;
    }
    ++seen;
  }
  EXPECT_EQ(seen, 4u);
  // Every row was found in the dump; equal counts also show that the dump has no interface beyond
  // the rows.
  EXPECT_EQ(links->size(), seen);
  EXPECT_EQ(by_name["lo"].rx_bytes, 195915903u);
  EXPECT_EQ(StatNamed(by_name["lo"], "collisions"), std::nullopt);
}

// Builds one attribute: header, value, then padding to the 4-byte boundary. rta_len leaves the
// padding out, so a 5-byte value gives a length of 9 in 12 bytes.
std::string Attr(std::uint16_t type, const std::string& value) {
  rtattr a{};
  a.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(value.size()));
  a.rta_type = type;
  std::string out(reinterpret_cast<const char*>(&a), sizeof a);
  out += value;
  out.resize(RTA_ALIGN(out.size()), '\0');
  return out;
}

TEST(LinkStats, OlderKernelsThirtyTwoBitCountersAndDamagedReplies) {
  // A zeroed ifinfomsg is enough here, as the names and counters are carried in the attributes
  // behind it.
  const std::string info(sizeof(ifinfomsg), '\0');
  const std::string done = NetlinkMessage(NLMSG_DONE, std::string(4, '\0'));
  rtnl_link_stats s32{};
  s32.rx_bytes = 1000;
  s32.tx_dropped = 7;
  // Only IFLA_STATS is present, with no 64-bit attribute, so the parser must take the 32-bit
  // counters and widen them. The name is given with an explicit length to keep its terminating
  // null, which must not show up in the parsed name.
  std::string old_kernel =
      NetlinkMessage(RTM_NEWLINK,
                     info + Attr(IFLA_IFNAME, std::string("eth9\0", 5)) +
                         Attr(IFLA_STATS, std::string(reinterpret_cast<const char*>(&s32), sizeof s32))) +
      done;
  auto links = ParseLinkStatsReply(Bytes(old_kernel));
  ASSERT_TRUE(links) << links.Err().Message();
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].name, "eth9");
  EXPECT_EQ((*links)[0].rx_bytes, 1000u);
  EXPECT_EQ((*links)[0].tx_dropped, 7u);

  std::string good = Fixture("rtm_getlink.bin");
  // The attribute is 8 bytes long, and its length field comes first, right after the ifinfomsg.
  std::string bad_attr = info + Attr(IFLA_IFNAME, "eth0");
  bad_attr[info.size()] = 100;  // the attribute claims more bytes than the message has
  // A damaged reply must give an error for the whole dump, not a shorter list. Removing exactly
  // the end message leaves only whole messages, so the parser can notice the loss only by the
  // missing end.
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut inside a message", good.substr(0, good.size() - 100), "overruns"},
      {"no end message", good.substr(0, good.size() - done.size()), "ends before its end message"},
      {"interface without counters", NetlinkMessage(RTM_NEWLINK, info + Attr(IFLA_IFNAME, "eth0")) + done,
       "without a name or counters"},
      {"attribute overrunning its message", NetlinkMessage(RTM_NEWLINK, bad_attr) + done,
       "without a name or counters"},
      {"message shorter than its header", NetlinkMessage(RTM_NEWLINK, "ab") + done,
       "without a name or counters"},
  };
  for (const auto& c : cases) {
    auto r = ParseLinkStatsReply(Bytes(c.bytes));
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.Err().Message().find(c.error), std::string::npos) << c.what << ": " << r.Err().Message();
  }
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the read leaves
// no text, stoull throws and the test fails there.
std::uint64_t SysfsStat(const std::string& iface, const char* file) {
  std::string text;
  EXPECT_EQ(ReadKernelFile("/sys/class/net/" + iface + "/statistics/" + file, text), 0) << iface << file;
  return std::stoull(text);
}

// Counters move between reads, so each dumped value must lie between a sysfs read before the
// dump and one after it.
TEST(LinkStats, LiveDumpMatchesSysfs) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/sys/class/net")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::map<std::string, std::vector<std::uint64_t>> before, after;
  // These reads must come before the dump and the second round after it; counters that only grow
  // then enclose the dumped value. For example, 100 before and 120 after allow a dumped 110.
  for (const auto& n : names)
    for (const char* f : kFiles) before[n].push_back(SysfsStat(n, f));
  auto links = DumpLinkStats();
  ASSERT_TRUE(links) << links.Err().Message();
  for (const auto& n : names)
    for (const char* f : kFiles) after[n].push_back(SysfsStat(n, f));

  std::vector<std::string> dumped;
  for (const auto& l : *links) {
    dumped.push_back(l.name);
    // Guards the lookups below, which would otherwise index into an empty vector for an interface
    // that appeared after the directory was listed.
    ASSERT_TRUE(before.count(l.name)) << l.name;
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
      auto v = StatNamed(l, kFiles[i]);
      ASSERT_TRUE(v);
      EXPECT_GE(*v, before[l.name][i]) << l.name << " " << kFiles[i];
      EXPECT_LE(*v, after[l.name][i]) << l.name << " " << kFiles[i];
    }
  }
  // The directory and the dump may list interfaces in different orders. Comparing the sorted lists
  // finds a missing or repeated interface as well as an extra one.
  std::sort(names.begin(), names.end());
  std::sort(dumped.begin(), dumped.end());
  EXPECT_EQ(dumped, names);
}

}  // namespace
}  // namespace ostrel::platform::procfs
