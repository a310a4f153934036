/*
 * Checks how a netstat listing is turned into the "listen" and "outer" address lists. Most of the
 * work is a table of listings fed to ParseNetStat as text; further tests cover a failing lister, a
 * listing rendered from raw table rows, and the host's own table. The address passed beside the
 * listing is the one that listening ports are reported under.
 */
#include "agent/control/handle/netstat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/netstat_listing.h"
#include "platform/tcp.h"

namespace ostrel::control {
namespace {

// A missing list reads as empty here, so a test that cares about the difference has to assert the
// list itself first.
std::vector<std::string> Texts(const std::shared_ptr<ListValue>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (int i = 0; i < list->Size(); ++i) out.push_back(list->GetString(i));
  return out;
}

// Four lines, two of them blank, stand before the first row. The parser skips its heading by
// position, so a shorter heading here could cost a test its first rows.
constexpr const char* kHeading =
    "\nActive Connections\n\n  Proto  Local Address          Foreign Address        State\n";

struct ParseCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> listen;
  std::vector<std::string> outer;
};

// GoogleTest finds this by argument lookup and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseNetStatTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNetStatTest, GivesListenAndOuter) {
  const ParseCase& c = GetParam();
  std::string listing = kHeading;
  // Rows end in CR LF, so the parser must not let the CR stick to the state word or to an address.
  for (const auto& line : c.lines) listing += line + "\r\n";
  auto map = ParseNetStat(listing, "10.0.0.5");
  ASSERT_TRUE(map);
  EXPECT_EQ(Texts(map->GetList("listen")), c.listen);
  EXPECT_EQ(Texts(map->GetList("outer")), c.outer);
  EXPECT_FALSE(map->ContainsKey("err"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseNetStatTest,
    ::testing::Values(ParseCase{"InboundOnce",
                                {"  TCP    0.0.0.0:135    0.0.0.0:0    LISTENING",
                                 "  TCP    10.0.0.5:135   10.0.0.9:50001   ESTABLISHED"},
                                {"10.0.0.5:135"},
                                {"10.0.0.9:50001"}},
                      ParseCase{"OutboundTwice",
                                {"  TCP    10.0.0.5:50002   10.0.0.7:443   ESTABLISHED"},
                                {},
                                {"10.0.0.7:443", "10.0.0.7:443"}},
                      ParseCase{"ShortPortRightAligned",
                                {"  TCP    10.0.0.5:50003   10.0.0.7:5   ESTABLISHED"},
                                {},
                                {"10.0.0.7:5", "10.0.0.7: 5"}},
                      ParseCase{"ListeningPortOnce",
                                {"  TCP    0.0.0.0:445    0.0.0.0:0    LISTENING",
                                 "  TCP    10.0.0.5:445   0.0.0.0:0    LISTENING"},
                                {"10.0.0.5:445"},
                                {}},
                      ParseCase{"SecondPassAddsEachAddressOnce",
                                {"  TCP    10.0.0.5:50004   10.0.0.7:443   ESTABLISHED",
                                 "  TCP    10.0.0.5:50005   10.0.0.7:443   ESTABLISHED"},
                                {},
                                {"10.0.0.7:443", "10.0.0.7:443", "10.0.0.7:443"}},
                      ParseCase{"LoopbackOtherStatesAndJunkIgnored",
                                {"  TCP    127.0.0.1:5000   127.0.0.1:50010   ESTABLISHED",
                                 "  TCP    10.0.0.5:50006   10.0.0.8:80   TIME_WAIT",
                                 "  TCP    10.0.0.5   10.0.0.8:80   ESTABLISHED", "  TCP  ESTABLISHED", ""},
                                {},
                                {}},
                      ParseCase{"RemoteWithoutPortOnlyAppended",
                                {"  TCP    10.0.0.5:50007   somehost   ESTABLISHED"},
                                {},
                                {"somehost"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetStatTest, HeadingLinesAreSkippedWhateverTheyHold) {
  // Both rows are well formed, so a parser that looked for the first matching row instead of
  // skipping by position would report ports 1 and 2.
  auto map =
      ParseNetStat("  TCP 0.0.0.0:1 0.0.0.0:0 LISTENING\n  TCP 0.0.0.0:2 0.0.0.0:0 LISTENING\n", "1.2.3.4");
  EXPECT_TRUE(Texts(map->GetList("listen")).empty());
}

TEST(NetStatTest, FailingListingIsAnsweredWithTheError) {
  // The lister is passed in as a callable, so the failure needs no missing program. Both lists
  // must still exist, empty, beside the error text, so a reader of the reply need not test for
  // them.
  auto map =
      NetStatFrom([]() -> Result<std::string> { return Error("exec: \"netstat\": not found"); }, "10.0.0.5");
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->GetList("listen"));
  ASSERT_TRUE(map->GetList("outer"));
  EXPECT_EQ(map->GetList("listen")->Size(), 0);
  EXPECT_EQ(map->GetList("outer")->Size(), 0);
  EXPECT_EQ(map->GetString("err"), "exec: \"netstat\": not found");
}

// The raw table forms: first octet in the lowest byte, the port in network order.
constexpr std::uint32_t Addr(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Addr(10, 0, 0, 5) gives 0x0500000A.
  return a | b << 8 | c << 16 | d << 24;
}
// Swaps the two low bytes: 443 is 0x01BB and becomes 0xBB01.
constexpr std::uint32_t Port(std::uint32_t p) { return ((p & 0xff) << 8) | (p >> 8); }

TEST(NetStatTest, RenderedTableReadsLikeTheCommandOutput) {
  // The rendered text is parsed again below, which ties the column layout and state names of the
  // renderer to what the parser accepts. The TIME_WAIT row must appear in the text but not in the
  // outer list.
  std::vector<platform::MibTcpRowOwnerPid> rows = {
      {platform::tcpstate::kListen, Addr(0, 0, 0, 0), Port(135), 0, 0, 0},
      {platform::tcpstate::kEstab, Addr(10, 0, 0, 5), Port(50002), Addr(10, 0, 0, 7), Port(443), 0},
      {platform::tcpstate::kTimeWait, Addr(10, 0, 0, 5), Port(50003), Addr(10, 0, 0, 9), Port(80), 0},
  };
  std::string text = platform::RenderNetstatListing(rows);
  EXPECT_NE(text.find("  TCP    0.0.0.0:135"), std::string::npos) << text;
  EXPECT_NE(text.find("TIME_WAIT"), std::string::npos) << text;
  auto map = ParseNetStat(text, "10.0.0.5");
  EXPECT_EQ(Texts(map->GetList("listen")), std::vector<std::string>{"10.0.0.5:135"});
  EXPECT_EQ(Texts(map->GetList("outer")), (std::vector<std::string>{"10.0.0.7:443", "10.0.0.7:443"}));
}

TEST(NetStatTest, HostListingShowsALoopbackListener) {
  // Port 0 lets the system choose a free port. The listener stays open until the test ends, so its
  // row is in the table when the listing is taken.
  auto listener = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.Err().Message();
  const std::string port = std::to_string((*listener)->Port());
  auto listing = platform::NetstatListing();
  ASSERT_TRUE(listing) << listing.Err().Message();
  auto map = ParseNetStat(*listing, "10.1.2.3");
  auto listen = Texts(map->GetList("listen"));
  EXPECT_NE(std::find(listen.begin(), listen.end(), "10.1.2.3:" + port), listen.end()) << *listing;
}

}  // namespace
}  // namespace ostrel::control
