// Process rows of a procfs tree, including processes that end while it is read.
#include "platform/linux/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/fixture.h"
#include "util/temp_dir.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

void WriteProcess(const std::filesystem::path& dir, bool with_status, bool with_cmdline, bool with_io) {
  std::filesystem::create_directories(dir);
  WriteFile((dir / "stat").string(), Fixture("process_stat.txt"));
  if (with_status) WriteFile((dir / "status").string(), Fixture("process_status.txt"));
  if (with_cmdline) WriteFile((dir / "cmdline").string(), Fixture("process_cmdline.bin"));
  if (with_io) WriteFile((dir / "io").string(), Fixture("process_io.txt"));
}

TEST(ProcessTable, RowsFromTheFilesAndGoneProcessesSkipped) {
  TempDir root;
  WriteFile(root.File("stat"), Fixture("proc_stat.txt"));  // btime 1760000000
  WriteProcess(root.path() / "4242", true, true, true);
  WriteProcess(root.path() / "4243", false, false, false);    // ended after its stat was read
  WriteProcess(root.path() / "4244", true, false, false);     // ended before its cmdline was read
  WriteProcess(root.path() / "4245", true, true, false);      // io closed to us: zeros
  std::filesystem::create_directories(root.path() / "4246");  // ended before anything was read
  std::filesystem::create_directories(root.path() / "self");

  std::vector<Win32_Process> rows;
  ASSERT_FALSE(ReadProcessTable(root.path().string(), rows));
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.CommandLine < b.CommandLine; });
  const Win32_Process& r = rows[0].ReadTransferCount ? rows[0] : rows[1];
  const Win32_Process& closed = rows[0].ReadTransferCount ? rows[1] : rows[0];
  // Each stat file names pid 4242; the row takes the id from the file.
  EXPECT_EQ(r.ProcessId, 4242u);
  EXPECT_EQ(r.ParentProcessId, 1u);
  long hz = ::sysconf(_SC_CLK_TCK);
  EXPECT_EQ(r.UserModeTime, 250u * 10'000'000 / static_cast<std::uint64_t>(hz));
  EXPECT_EQ(r.KernelModeTime, 125u * 10'000'000 / static_cast<std::uint64_t>(hz));
  EXPECT_EQ(r.WorkingSetSize, 1024u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  ASSERT_TRUE(r.CreationDate.has_value());
  EXPECT_EQ(*r.CreationDate, 1760000000LL * 1000 + 306730LL * 1000 / hz);
  EXPECT_EQ(r.CommandLine, "python3 -m http.server");
  EXPECT_EQ(r.Name, "my (odd) proc");  // no exe link: the kernel's name
  EXPECT_EQ(r.ReadTransferCount, 123456789u);
  EXPECT_EQ(r.WriteTransferCount, 987654u);
  EXPECT_FALSE(r.Owner.empty());  // uid 1000, by name or in decimal
  EXPECT_EQ(closed.ReadTransferCount, 0u);
}

// kthreadd and a kworker, as this host's /proc showed them, beside a user process.
TEST(ProcessTable, KernelThreadsAreLeftOut) {
  TempDir root;
  WriteFile(root.File("stat"), Fixture("proc_stat.txt"));
  WriteProcess(root.path() / "4242", true, true, true);
  for (const char* kernel : {"2", "4"}) {
    const auto dir = root.path() / kernel;
    std::filesystem::create_directories(dir);
    WriteFile((dir / "stat").string(),
              Fixture(std::string(kernel) == "2" ? "kthreadd_stat.txt" : "kworker_stat.txt"));
    WriteFile((dir / "status").string(), Fixture("process_status.txt"));
    WriteFile((dir / "cmdline").string(), "");
  }
  std::vector<Win32_Process> rows;
  ASSERT_FALSE(ReadProcessTable(root.path().string(), rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ProcessId, 4242u);
}

// This host: no row is kthreadd or one of its children.
TEST(ProcessTable, HostListHasNoKernelThreads) {
  std::vector<Win32_Process> rows;
  ASSERT_FALSE(ReadProcessTable("/proc", rows));
  ASSERT_FALSE(rows.empty());
  std::ifstream in("/proc/2/stat");
  std::string stat;
  std::getline(in, stat);
  if (stat.find("(kthreadd)") == std::string::npos) GTEST_SKIP() << "no kthreadd in this pid namespace";
  for (const auto& r : rows) {
    EXPECT_NE(r.ProcessId, 2u);
    EXPECT_NE(r.ParentProcessId, 2u) << r.ProcessId << " " << r.Name;
  }
}

}  // namespace
}  // namespace ostrel::platform::procfs
