/*
 * Runs the host identity parsers on text in the form of /proc/cpuinfo, os-release, /proc/stat and
 * /proc/meminfo, given inline or from saved files, so the results do not depend on the machine.
 * Processor and system names fall back step by step to less exact sources, while boot time and
 * memory size have no fallback and report an error.
 */
#include "platform/linux/wmi/host_identity_parsers.h"

#include <gtest/gtest.h>

#include "platform/linux/fixture.h"

namespace ostrel::platform::linuxwmi {
namespace {

// Processors 0 and 1 share physical id 0, and 2 and 3 share id 1, so four entries give two rows.
TEST(CpuInfo, OneRowPerPhysicalPackage) {
  const char* two =
      "processor\t: 0\nmodel name\t: Xeon A\nphysical id\t: 0\n\n"
      "processor\t: 1\nmodel name\t: Xeon A\nphysical id\t: 0\n\n"
      "processor\t: 2\nmodel name\t: Xeon B\nphysical id\t: 1\n\n"
      "processor\t: 3\nmodel name\t: Xeon B\nphysical id\t: 1\n";
  auto rows = ParseCpuInfo(two);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Name, "Xeon A");
  EXPECT_EQ(rows[1].Name, "Xeon B");

  // Without a physical id the entries cannot be told apart by package and count as one.
  const char* no_ids =
      "processor\t: 0\nmodel name\t: Virtual CPU\n\nprocessor\t: 1\nmodel name\t: Virtual CPU\n";
  rows = ParseCpuInfo(no_ids);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Virtual CPU");
  EXPECT_TRUE(ParseCpuInfo("").empty());
}

// arm64 kernels give no "model name": the core's implementer and part name the processor.
TEST(CpuInfo, Arm64NamedByImplementerAndPart) {
  auto rows = ParseCpuInfo(ostrel::testing::Fixture("cpuinfo_arm64.txt"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "ARM Neoverse-N1");
  // The second argument is a board name of last resort; implementer and part win over it here.
  rows = ParseCpuInfo(ostrel::testing::Fixture("cpuinfo_arm64_board.txt"), "ignored");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "ARM Cortex-A72");
  // Neither a model name nor an implementer: the board's model.
  rows = ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\n\nModel\t\t: Some Board v2\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Some Board v2");
  rows = ParseCpuInfo("processor\t: 0\n", "Device Tree Board");
  EXPECT_EQ(rows[0].Name, "Device Tree Board");
  // A known implementer with an unknown part keeps the part number in the name; an unknown
  // implementer leaves both numbers visible.
  EXPECT_EQ(ArmProcessorName("0xc0", "0xac3"), "Ampere part 0xac3");
  EXPECT_EQ(ArmProcessorName("0x99", "0x1"), "Implementer 0x99 part 0x1");
  EXPECT_EQ(ArmProcessorName("", ""), "");
}

// Single, double and missing quotes are all accepted, and a backslash inside double quotes is
// removed. Without the key the name is "Linux".
TEST(OsRelease, PrettyName) {
  EXPECT_EQ(OsReleasePrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(OsReleasePrettyName("PRETTY_NAME='Alpine \"edge\"'"), "Alpine \"edge\"");
  EXPECT_EQ(OsReleasePrettyName("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(OsReleasePrettyName("PRETTY_NAME=\"a \\\"b\\\"\""), "a \"b\"");
  EXPECT_EQ(OsReleasePrettyName("NAME=x\n"), "Linux");
}

TEST(ProcFiles, BootTimeAndMemTotal) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n").Value(), 1700000000);
  EXPECT_FALSE(ParseBootTime("cpu 1\n").Ok());
  EXPECT_EQ(ParseMemTotal("MemTotal:       16384000 kB\nMemFree: 1 kB\n").Value(), 16384000ull * 1024);
  EXPECT_FALSE(ParseMemTotal("MemFree: 1 kB\n").Ok());
  // This number is above the 64-bit maximum of about 1.8e19, so it must be an error and not a
  // wrapped or clamped size.
  EXPECT_FALSE(ParseMemTotal("MemTotal: 99999999999999999999 kB\n").Ok());
}

}  // namespace
}  // namespace ostrel::platform::linuxwmi
