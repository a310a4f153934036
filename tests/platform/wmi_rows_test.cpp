/*
 * Feeds recorded rows of name=text pairs through the row conversion and checks the typed structs
 * that come out, so no live management service is needed. RecordedRows picks one class's blocks
 * out of a data file and FillRow turns their texts into struct fields, while date texts are also
 * checked directly through ParseWmiDateTime. The expected numbers mirror the data file, so a
 * change to one must be matched in the other.
 */
#include "platform/wmi_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

// The recorded rows of one class, in file order.
std::vector<WmiRow> RecordedRows(std::string_view cls) {
  // Binary mode leaves carriage returns in the text, and the loop strips them itself. A missing
  // file records a failure and yields no rows.
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/windows/wmi_rows.txt", std::ios::binary);
  EXPECT_TRUE(in) << "tests/data/windows/wmi_rows.txt is missing";
  std::vector<WmiRow> rows;
  std::string line, current;
  WmiRow row;
  // Ends one block: the row is kept only if its class matched, and both variables are cleared so
  // that no field leaks into the next block. Extra blank lines add nothing, since the class name
  // is empty by then.
  auto flush = [&] {
    if (current == cls) rows.push_back(row);
    row.clear();
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') {
      if (line.empty()) flush();
      continue;
    }
    // Split at the first '=' only, so a value may itself contain one. Each data line needs an '='.
    auto eq = line.find('=');
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Class")
      current = value;
    else
      row[key] = value;
  }
  // The last block may run to the end of the file with no blank line after it.
  flush();
  return rows;
}

// The trailing number is the offset from UTC in minutes and is subtracted from the local time.
// Microseconds are cut, not rounded: .999999 gives 999 ms and does not carry into the next second.
TEST(WmiRows, DateTimesBecomeUtcMilliseconds) {
  struct Case {
    const char* text;
    std::int64_t ms;
  } cases[] = {
      {"19700101000000.000000+000", 0},
      {"20250114093012.482913+540", 1736814612482},  // 09:30 in UTC+9 is 00:30 UTC
      {"20250113220501.500000-300", 1736823901500},  // 22:05 in UTC-5 is 03:05 UTC the next day
      {"20240229235959.999999+000", 1709251199999},
  };
  for (const auto& c : cases) {
    auto t = ParseWmiDateTime(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.Err().Message();
    EXPECT_EQ(*t, c.ms) << c.text;
  }
  // In turn: empty, no fraction or offset, one digit short, month 13, a wrong sign character, and
  // a letter O in place of a zero.
  for (const char* bad : {"", "20250114093012", "2025011409301.482913+540", "20251314093012.482913+540",
                          "20250114093012.482913*540", "2025O114093012.482913+540"}) {
    auto t = ParseWmiDateTime(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_NE(t.Err().Message().find("yyyymmddHHMMSS"), std::string::npos);
  }
}

TEST(WmiRows, ProcessRowsFillEveryFieldAndLeaveMissingOnesAtDefault) {
  auto rows = RecordedRows("Win32_Process");
  ASSERT_EQ(rows.size(), 2u);
  Win32_Process agent;
  FillRow(rows[0], agent);
  EXPECT_EQ(agent.ProcessId, 4312u);
  EXPECT_EQ(agent.ParentProcessId, 712u);
  ASSERT_TRUE(agent.CreationDate.has_value());
  EXPECT_EQ(*agent.CreationDate, 1736814612482);
  EXPECT_EQ(agent.UserModeTime, 1562500u);
  EXPECT_EQ(agent.KernelModeTime, 781250u);
  EXPECT_EQ(agent.WorkingSetSize, 25047040u);
  EXPECT_EQ(agent.WriteTransferCount, 18446744073709551615ull);  // uint64 from its text, whole
  EXPECT_EQ(agent.ReadTransferCount, 1048576u);
  EXPECT_EQ(agent.Name, "ostrel-agent.exe");
  EXPECT_EQ(agent.CommandLine, "\"C:\\Program Files\\Ostrel\\ostrel-agent.exe\" run");

  // The system process: no creation date, command line or transfer counts (as under Wine,
  // where most of these are missing for every process).
  Win32_Process system;
  FillRow(rows[1], system);
  EXPECT_EQ(system.ProcessId, 4u);
  EXPECT_FALSE(system.CreationDate.has_value());
  EXPECT_EQ(system.WriteTransferCount, 0u);
  EXPECT_EQ(system.CommandLine, "");
  EXPECT_EQ(system.KernelModeTime, 41718750u);
}

TEST(WmiRows, InventoryClassesFillFromRecordedRows) {
  Win32_OperatingSystem os;
  // at(0) throws when the class has no recorded block, which fails the test instead of reading
  // past the end.
  FillRow(RecordedRows("Win32_OperatingSystem").at(0), os);
  EXPECT_EQ(os.Version, "10.0.17763");
  EXPECT_EQ(os.Caption, "Microsoft Windows Server 2019 Standard");
  EXPECT_EQ(os.LastBootUpTime, 1736823901500);

  auto disks = RecordedRows("Win32_LogicalDisk");
  ASSERT_EQ(disks.size(), 2u);
  Win32_LogicalDisk c, z;
  FillRow(disks[0], c);
  FillRow(disks[1], z);
  EXPECT_EQ(c.DeviceID, "C:");
  // Both sizes exceed 4294967295, so a 32-bit step in the conversion would show up here.
  EXPECT_EQ(c.Size, 126696288256u);
  EXPECT_EQ(c.FreeSpace, 41230254080u);
  EXPECT_EQ(c.FileSystem, "NTFS");
  EXPECT_FALSE(c.BlockSize.has_value());  // not reported on this host
  EXPECT_EQ(c.DriveType, 3);
  EXPECT_EQ(z.FreeSpace, 0u);  // text that is no number leaves the default
  EXPECT_FALSE(z.FileSystem.has_value());
  EXPECT_EQ(z.DriveType, 4);

  Win32_NetworkAdapterConfiguration nic;
  FillRow(RecordedRows("Win32_NetworkAdapterConfiguration").at(0), nic);
  EXPECT_EQ(nic.Description, "Intel(R) 82574L Gigabit Network Connection");
  EXPECT_EQ(nic.MACAddress, "00:0C:29:3A:5B:7C");
  EXPECT_EQ(nic.InterfaceIndex, 7u);

  Win32_PageFileUsage page;
  FillRow(RecordedRows("Win32_PageFileUsage").at(0), page);
  EXPECT_EQ(page.AllocatedBaseSize, 4864u);
  EXPECT_EQ(page.CurrentUsage, 612u);

  Win32_ComputerSystem cs;
  FillRow(RecordedRows("Win32_ComputerSystem").at(0), cs);
  EXPECT_EQ(cs.TotalPhysicalMemory, 17179332608u);
}

TEST(WmiRows, SelectListNamesTheClassFields) {
  // The whole text is compared, so the order of the fields and the separator count too.
  EXPECT_EQ(WmiSelectList<Win32_OperatingSystem>(), "Version, Caption, LastBootUpTime");
}

}  // namespace
}  // namespace ostrel::platform
