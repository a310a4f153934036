// Lookups through c-ares against a name server on 127.0.0.1 that never answers (a UDP
// socket this test opens and never reads): hanging names end at their deadlines and take
// no threads with them, while the hosts file and address literals answer at once.
#include "platform/name_lookup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/name_resolver.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A name server that takes every query and never answers.
class SilentNameServer {
 public:
  SilentNameServer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(NameLookup, HangingNameEndsAtItsDeadline) {
  SilentNameServer dns;
  const auto start = Clock::now();
  auto got = LookupHost("never.answers.example", start + 300ms, {dns.Servers()});
  ASSERT_FALSE(got.Ok());
  EXPECT_EQ(got.Err().Message(), "name lookup took longer than the time-out");
  EXPECT_LT(Clock::now() - start, 5s);
}

// Fifty names whose lookups hang at once: localhost (hosts file) and an address literal
// still resolve while they hang, and the lookups run on their callers' threads only.
TEST(NameLookup, FiftyHangingNamesStarveNoOne) {
  SilentNameServer dns;
  NameResolver resolver(
      [&](const std::string& host, Clock::time_point deadline) { return LookupHost(host, deadline, {dns.Servers()}); });
  const std::size_t before = ThreadCount();
  std::atomic<int> ended{0};
  std::vector<std::future<Result<Addresses>>> hanging;
  for (int i = 0; i < 50; ++i) {
    hanging.push_back(std::async(std::launch::async, [&, i] {
      auto r = resolver.Resolve("hang" + std::to_string(i) + ".example", Clock::now() + 4s);
      ++ended;
      return r;
    }));
  }
  for (int i = 0; i < 200 && resolver.Running() < 50; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(resolver.Running(), 50u);
  const std::size_t during = ThreadCount();

  auto local = resolver.Resolve("localhost", Clock::now() + 2s);
  ASSERT_TRUE(local.Ok()) << local.Err().Message();
  EXPECT_FALSE(local->empty());
  auto literal = resolver.Resolve("192.0.2.7", Clock::now() + 2s);
  ASSERT_TRUE(literal.Ok()) << literal.Err().Message();
  EXPECT_EQ(*literal, Addresses{"192.0.2.7"});
  EXPECT_EQ(ended.load(), 0) << "the answers came only after the hanging names had given up";

  // The 50 callers' own threads, and no helper threads beside them.
  EXPECT_LE(during, before + 50) << "threads before: " << before << ", with 50 names hanging: " << during;
  for (auto& h : hanging) {
    auto r = h.get();
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Err().Message(), "name lookup took longer than the time-out");
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(ThreadCount(), before) << "a lookup left a thread behind";
  RecordProperty("threads_before", static_cast<int>(before));
  RecordProperty("threads_with_50_hanging_names", static_cast<int>(during));
}

TEST(NameLookup, LiteralsAndHostsFileNeedNoServer) {
  SilentNameServer dns;
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    auto got = LookupHost(host, Clock::now() + 2s, {dns.Servers()});
    ASSERT_TRUE(got.Ok()) << host << ": " << got.Err().Message();
    EXPECT_FALSE(got->empty()) << host;
  }
}

}  // namespace
}  // namespace ostrel::platform
