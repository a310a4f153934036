// The host's counter source on the running machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/counters.h"
#include "platform/linux/counter_files.h"
#include "platform/linux/logical_disks.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

// Each failing path is wrong in one part, so the status must name that part. Processor needs an
// instance and reports its absence as kCounterNoInstance, while System and TCPv4 are valid without
// one.
TEST(HostCounters, ValidatesObjectsCountersAndInstances) {
  auto& c = HostCounters();
  EXPECT_EQ(c.Validate("\\Processor(_Total)\\% User Time"), kCounterOk);
  EXPECT_EQ(c.Validate("\\processor(0)\\% idle time"), kCounterOk);  // names ignore case
  EXPECT_EQ(c.Validate("\\Processor(100000)\\% User Time"), kCounterNoInstance);
  EXPECT_EQ(c.Validate("\\Processor\\% User Time"), kCounterNoInstance);
  EXPECT_EQ(c.Validate("\\Processor(_Total)\\% Nothing"), kCounterNoCounter);
  EXPECT_EQ(c.Validate("\\No Such\\Thing"), kCounterNoObject);
  EXPECT_EQ(c.Validate("not a path"), kCounterBadPath);
  EXPECT_EQ(c.Validate("\\System\\Processor Queue Length"), kCounterOk);
  EXPECT_EQ(c.Validate("\\Network Interface(lo)\\Bytes Sent/sec"), kCounterOk);
  EXPECT_EQ(c.Validate("\\TCPv4\\Connections Established"), kCounterOk);
}

// A sample holds running totals, not a percentage. A share is the growth of FirstValue over the
// growth of SecondValue between two samples, times 100.
TEST(HostCounters, ProcessorSharesOfOneWindowAddUp) {
  auto& c = HostCounters();
  std::vector<std::string> paths = {"\\Processor(_Total)\\% User Time",
                                    "\\Processor(_Total)\\% Privileged Time",
                                    "\\Processor(_Total)\\% Idle Time"};
  auto a = c.Collect(paths);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto b = c.Collect(paths);
  double sum = 0;
  // Results are matched to paths by position, so both calls must pass the same list in the same
  // order.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(b[i].Status, kCounterOk);
    EXPECT_EQ(b[i].Type, CounterType::kPercentOfBase);
    double base = static_cast<double>(b[i].SecondValue - a[i].SecondValue);
    // If the base did not move in the window there is nothing to divide by; the sum then stays too
    // low and the check below fails.
    if (base > 0) sum += 100.0 * static_cast<double>(b[i].FirstValue - a[i].FirstValue) / base;
  }
  // Steal time is in the privileged share: nothing is left over, even on a busy virtual machine.
  EXPECT_NEAR(sum, 100, 1);
}

// A virtual machine whose hypervisor took 30 % of the window: privileged time shows it and
// idle stays the processor's own idle time.
TEST(HostCounters, StealTimeIsPrivilegedTime) {
  ostrel::testing::TempDir root;
  std::filesystem::create_directories(root.path() / "proc");
  // From here the counter source reads proc/stat below the temporary directory, so the two written
  // files stand for the start and the end of the window.
  procfs::SetCounterFilesRoot(root.path().string());
  const std::string stat = (root.path() / "proc" / "stat").string();
  //                            user nice system idle iowait irq softirq steal
  ostrel::testing::WriteFile(stat,
                             "cpu  1000 0 500 8000 0 0 0 500 0 0\ncpu0 1000 0 500 8000 0 0 0 500 0 0\n");
  std::vector<std::string> paths = {
      "\\Processor(_Total)\\% User Time", "\\Processor(_Total)\\% Privileged Time",
      "\\Processor(_Total)\\% Idle Time", "\\Processor(_Total)\\% Processor Time"};
  auto a = HostCounters().Collect(paths);
  ostrel::testing::WriteFile(stat,
                             "cpu  1200 0 600 8400 0 0 0 800 0 0\ncpu0 1200 0 600 8400 0 0 0 800 0 0\n");
  auto b = HostCounters().Collect(paths);
  // The root is kept outside this test, so it is set back before the first ASSERT, which could
  // leave the function early and let later tests read from the temporary directory.
  procfs::SetCounterFilesRoot("");
  std::vector<double> shares;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(b[i].Status, kCounterOk) << paths[i];
    shares.push_back(100.0 * static_cast<double>(b[i].FirstValue - a[i].FirstValue) /
                     static_cast<double>(b[i].SecondValue - a[i].SecondValue));
  }
  // Between the files user grows by 200, system by 100, idle by 400 and steal by 300, 1000 in all.
  // User is 20 %, privileged is (100 + 300) / 1000 = 40 %, idle is 40 %, and processor time is the
  // rest beside idle, 60 %.
  EXPECT_EQ(shares, (std::vector<double>{20, 40, 40, 60}));
}

TEST(HostCounters, KindsAndExpansion) {
  auto& c = HostCounters();
  // One unknown path does not fail the whole call: its own entry carries the status and the other
  // three still hold values.
  auto s = c.Collect({"\\Memory\\Page Faults/sec", "\\Network Interface(lo)\\Packets Received Errors",
                      "\\System\\System Up Time", "\\Bogus\\x"});
  EXPECT_EQ(s[0].Type, CounterType::kRate);
  EXPECT_GT(s[0].FirstValue, 0);
  EXPECT_EQ(s[1].Type, CounterType::kRawCount);  // errors are counts, not rates
  EXPECT_GT(s[2].FirstValue, 0);
  EXPECT_EQ(s[3].Status, kCounterNoObject);

  auto cpus = c.Expand("\\Processor(*)\\% User Time");
  // At least one processor and _Total, which comes last in the list.
  ASSERT_TRUE(cpus);
  EXPECT_GE(cpus->size(), 2u);
  EXPECT_EQ(cpus->back(), "\\Processor(_Total)\\% User Time");
  // A known object with no matching instance expands to an empty list, whereas the unknown object
  // at the end of this test gives no list at all.
  auto none = c.Expand("\\LogicalDisk(/no/such/mount)\\Disk Reads/sec");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto all = c.Expand("\\TCPv4\\*");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 9u);
  EXPECT_FALSE(c.Expand("\\Nothing(*)\\x"));
}

TEST(HostCounters, DiskCountersOfEveryLogicalDisk) {
  auto& c = HostCounters();
  // The disks come from the running machine, so a host without logical disks passes without
  // checking anything. The mount point serves as the instance name in the path.
  for (const auto& d : procfs::HostLogicalDisks()) {
    std::string base = "\\LogicalDisk(" + d.mount_point + ")\\";
    EXPECT_EQ(c.Validate(base + "% Disk Time"), kCounterOk) << d.mount_point;
    auto s = c.Collect({base + "Disk Reads/sec", base + "% Disk Time", base + "Avg. Disk Queue Length"});
    EXPECT_EQ(s[0].Status, kCounterOk);
    EXPECT_EQ(s[1].Type, CounterType::kPercentOfBase);
    EXPECT_GT(s[1].SecondValue, 0);  // the time base in milliseconds
    EXPECT_EQ(s[2].Type, CounterType::kRatioOfBase);
  }
}

}  // namespace
}  // namespace ostrel::platform
