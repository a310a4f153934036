/*
 * Compares the host facts with what the running Linux system reports in /proc, /etc/os-release and
 * uname, and checks network naming on fixed addresses. Whether the facts can be queried hangs on a
 * shared connected switch, so the tests that depend on it set it first. Uptime logic is tested
 * apart, on an UptimeClock built from injected functions for the management query, wall clock,
 * monotonic clock and boot clock. That clock takes a base from the first source that answers and
 * then counts on monotonic time.
 */
#include "osinfo/os_identity.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "osinfo/uptime.h"
#include "osinfo/wmi/wmi.h"
#include "platform/boot_clock.h"
#include "platform/linux/wmi/host_identity_parsers.h"

namespace ostrel::osinfo {
namespace {

// A file that cannot be opened gives an empty string, not a failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(OsIdentity, ClassDefaultNetworks) {
  struct Case {
    std::array<std::uint8_t, 4> ip;
    const char* network;
  };
  for (auto c :
       {Case{{10, 1, 2, 3}, "network:10.0.0.0/8"}, Case{{192, 168, 1, 10}, "network:192.168.1.0/24"},
        Case{{172, 20, 5, 4}, "network:172.20.0.0/16"}, Case{{127, 0, 0, 1}, "network:127.0.0.0/8"},
        Case{{127, 255, 1, 1}, "network:127.0.0.0/8"}, Case{{128, 1, 2, 3}, "network:128.1.0.0/16"},
        Case{{191, 255, 2, 3}, "network:191.255.0.0/16"}, Case{{224, 1, 2, 3}, "network:224.1.2.0/24"}}) {
    EXPECT_EQ(ClassDefaultNetwork(c.ip), c.network);
  }
}

TEST(OsIdentity, NicDetailTakesMaskedIPv4Addresses) {
  using Addr = platform::InterfaceRecordAddress;
  std::vector<platform::InterfaceRecord> list(2);
  list[0].Addresses = {Addr{{10, 1, 2, 3}, 24},
                       Addr{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64},
                       Addr{{192, 168, 1, 10}, -1}};
  list[1].Addresses = {Addr{{192, 168, 1, 10}, 16}};
  auto map = NicDetailOf(list);
  EXPECT_EQ(map->ToString(), "{10.1.2.3=network:10.0.0.0/8, 192.168.1.10=network:192.168.1.0/24}");
}

TEST(OsIdentity, LiveHostMatchesProc) {
  wmi::SetConnectedForTest(true);
  std::string cpuinfo = Slurp("/proc/cpuinfo");
  std::set<std::string> packages;
  std::string last_model;
  std::istringstream lines(cpuinfo);
  for (std::string line; std::getline(lines, line);) {
    // The set keeps whole lines, so the logical processors of one package, which repeat the same
    // line, count once.
    if (line.rfind("physical id", 0) == 0) packages.insert(line);
    if (line.rfind("model name", 0) == 0) last_model = line.substr(line.find(':') + 2);
  }
  // Without "physical id" lines in cpuinfo the expected count is 1, not 0.
  EXPECT_EQ(GetCPUSocket(), std::max<int>(1, static_cast<int>(packages.size())));
  // last_model comes from the last processor listed, so it is compared only when there are no
  // packages to differ.
  if (packages.size() <= 1) {
    EXPECT_EQ(GetCPUType(), last_model);
  }

  std::istringstream mem(Slurp("/proc/meminfo"));
  std::string key;
  std::uint64_t kb = 0;
  mem >> key >> kb;
  ASSERT_EQ(key, "MemTotal:");
  // /proc/meminfo counts in units of 1024 bytes, while GetMemorySize gives bytes.
  EXPECT_EQ(GetMemorySize(), kb * 1024);

  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  std::string release = GetOsRelease();
  EXPECT_EQ(release, platform::linuxwmi::OsReleasePrettyName(Slurp("/etc/os-release")) + " " + u.release);

  double proc_uptime = 0;
  std::istringstream(Slurp("/proc/uptime")) >> proc_uptime;
  // The uptime is in whole seconds and the two values are read at different moments, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(GetUptime()), proc_uptime, 3.0);

  auto nics = GetNicDetail();
  ASSERT_NE(nics, nullptr);
  if (nics->ContainsKey("127.0.0.1")) {
    EXPECT_EQ(nics->GetString("127.0.0.1"), "network:127.0.0.0/8");
  }
  EXPECT_FALSE(GetOpenFileDescriptorCount().Ok());
  EXPECT_EQ(GetOpenFileDescriptorCount().Err().Message(), "Not Implemented");
}

TEST(OsIdentity, WithoutManagementQueriesTheFactsAreEmpty) {
  wmi::SetConnectedForTest(false);
  EXPECT_EQ(GetOsRelease(), "");
  EXPECT_EQ(GetCPUType(), "");
  EXPECT_EQ(GetCPUSocket(), 0);
  EXPECT_EQ(GetMemorySize(), 0u);
  // The switch outlives this test, so it is turned back on for the ones that follow.
  wmi::SetConnectedForTest(true);
}

// The uptime is the scheduling clock: a step of the system time must not move it, and it
// must advance when the management query cannot answer.
class UptimeTest : public ::testing::Test {
 protected:
  // The functions read the fixture's fields at each call, so a test steers a clock it has already
  // built by changing those fields.
  UptimeClock Clock() {
    return UptimeClock(
        [this](std::vector<platform::Win32_OperatingSystem>& rows) {
          ++queries_;
          if (!query_ok_) return Error("wmi down");
          rows.resize(2);
          rows[0].LastBootUpTime = wall_ - 5'000'000;
          rows[1].LastBootUpTime = wall_ - 3'600'500;  // the last row wins
          return Error();
        },
        [this] { return wall_; }, [this] { return mono_; },
        [this]() -> Result<std::int64_t> {
          if (!boot_ok_) return Error("no boot clock");
          return boot_ms_;
        });
  }

  std::int64_t wall_ = 1'000'000'000'000;
  std::int64_t mono_ = 42'000;
  std::int64_t boot_ms_ = 7'200'900;
  bool query_ok_ = true;
  bool boot_ok_ = true;
  int queries_ = 0;
};

TEST_F(UptimeTest, QueriedOnceThenCountedOnTheMonotonicClockNotTheWallClock) {
  UptimeClock clock = Clock();
  EXPECT_EQ(clock.Get(), 3600);  // truncated
  // The base is cut to 3600 before counting and the elapsed time is cut on its own: 1.999 s adds
  // 1. Adding first, 3600.5 + 1.999, would give 3602.
  mono_ += 1999;
  EXPECT_EQ(clock.Get(), 3601);
  wall_ -= 3'600'000;  // the system time steps back an hour
  mono_ += 5000;
  EXPECT_EQ(clock.Get(), 3606);
  wall_ += 7'200'000;  // and forward two
  EXPECT_EQ(clock.Get(), 3606);
  EXPECT_EQ(queries_, 1);
}

TEST_F(UptimeTest, WithoutTheQueryTheBootClockGivesTheUptime) {
  query_ok_ = false;  // a failing query, or wmi.enabled=false
  UptimeClock clock = Clock();
  // 7'200'900 ms since boot, cut to whole seconds.
  EXPECT_EQ(clock.Get(), 7200);
  mono_ += 5000;
  EXPECT_EQ(clock.Get(), 7205);
  EXPECT_EQ(queries_, 1);
}

// A management query that hangs (a wedged service) holds only its own caller: the others,
// the scheduler among them, go on counting from what they had.
TEST(UptimeClockHang, AQueryThatHangsHoldsNoOtherCaller) {
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::int64_t> mono{10'000};
  UptimeClock clock(
      [&](std::vector<platform::Win32_OperatingSystem>&) {
        // The first call fails at once and leaves the clock without a base, which is why the next
        // Get queries again and hangs here.
        if (++calls == 2) released.wait();  // the second query hangs
        return Error("wmi down");
      },
      [] { return std::int64_t{0}; }, [&] { return mono.load(); },
      []() -> Result<std::int64_t> { return Error("no boot clock"); });
  EXPECT_EQ(clock.Get(), 0);  // nothing answers: counted from 0
  auto hung = std::async(std::launch::async, [&] { return clock.Get(); });
  while (calls < 2) std::this_thread::yield();
  mono += 5000;
  auto other = std::async(std::launch::async, [&] { return clock.Get(); });
  // The outcome is only stored here. The hung query must be released before an assertion can leave
  // the test, because the destructor of a future from std::async waits for its thread and would
  // block for ever.
  const bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered);
  EXPECT_EQ(other.get(), 5);
  hung.get();
}

TEST_F(UptimeTest, WithNoSourceAtAllTheCountStillAdvancesAndALaterAnswerIsTaken) {
  query_ok_ = false;
  boot_ok_ = false;
  UptimeClock clock = Clock();
  EXPECT_EQ(clock.Get(), 0);
  mono_ += 5000;
  EXPECT_EQ(clock.Get(), 5);  // a task of interval 5 becomes due
  query_ok_ = true;
  // The late answer replaces the provisional count of 5, and counting goes on from 3600.
  EXPECT_EQ(clock.Get(), 3600);
  mono_ += 1000;
  EXPECT_EQ(clock.Get(), 3601);
}

TEST(BootClock, AgreesWithProcUptime) {
  auto ms = platform::MillisSinceBoot();
  ASSERT_TRUE(ms) << ms.Err().Message();
  double proc_uptime = 0;
  std::istringstream(Slurp("/proc/uptime")) >> proc_uptime;
  // The boot clock gives milliseconds, /proc/uptime seconds. The margin covers the time between
  // the two readings.
  EXPECT_NEAR(static_cast<double>(*ms) / 1000, proc_uptime, 2.0);
}

}  // namespace
}  // namespace ostrel::osinfo
