// The kernel's process list as the 5-second process task reads it on Windows.
#include "platform/system_process_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

using namespace sysproc;

constexpr std::uint64_t kBase = 0x1F0000;  // where the kernel filled the buffer

// A buffer laid out as the kernel lays it out: records with their threads after them and
// the image names (UTF-16) after those, the names addressed absolutely.
class ProcessList {
 public:
  struct Process {
    std::uint64_t pid = 0, parent = 0, created = 0, user = 0, kernel = 0, working_set = 0, read = 0,
                  write = 0;
    std::u16string name;
    std::size_t threads = 1;
  };

  std::vector<std::uint8_t> Build(const std::vector<Process>& list) {
    constexpr std::size_t kThread = 80;  // one thread record
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const auto& p : list) {
      starts.push_back(at);
      at += kRecordSize + p.threads * kThread;
    }
    std::vector<std::uint8_t> b(at, 0xCC);  // thread records hold noise
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Process& p = list[i];
      const std::size_t s = starts[i];
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(s),
                b.begin() + static_cast<std::ptrdiff_t>(s + kRecordSize), 0);
      Put(b, s + kNextEntryOffset, i + 1 < list.size() ? starts[i + 1] - s : 0, 4);
      Put(b, s + kCreateTime, p.created, 8);
      Put(b, s + kUserTime, p.user, 8);
      Put(b, s + kKernelTime, p.kernel, 8);
      Put(b, s + kProcessId, p.pid, 8);
      Put(b, s + kParentProcessId, p.parent, 8);
      Put(b, s + kWorkingSetSize, p.working_set, 8);
      Put(b, s + kReadTransferCount, p.read, 8);
      Put(b, s + kWriteTransferCount, p.write, 8);
      if (!p.name.empty()) {
        Put(b, s + kImageNameLength, p.name.size() * 2, 2);
        Put(b, s + kImageNameBuffer, kBase + b.size(), 8);
        for (char16_t c : p.name) {
          b.push_back(static_cast<std::uint8_t>(c & 0xFF));
          b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
      }
    }
    return b;
  }

  static void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// 2026-12-17 00:00:00 UTC in 100-ns ticks since 1601.
constexpr std::uint64_t kCreated = 116444736000000000ULL + 1797465600000ULL * 10000;

TEST(SystemProcessRecords, FillTheProcessRowsAndLeaveOutTheIdleProcess) {
  ProcessList::Process idle;  // no name, no creation time
  idle.threads = 2;
  ProcessList::Process system;
  system.pid = 4;
  system.kernel = 5'000'000;
  system.working_set = 143360;
  system.name = u"System";
  system.threads = 3;
  ProcessList::Process agent;
  agent.pid = 7312;
  agent.parent = 4;
  agent.created = kCreated + 1234 * 10000;
  agent.user = 31'250'000;
  agent.kernel = 1'562'500;
  agent.working_set = 0x1'2345'6000ULL;  // more than 4 GiB
  agent.read = 987654321;
  agent.write = 12345;
  agent.name = u"\uD55C\uAE00-agent.exe";  // Korean letters
  ProcessList list;
  auto buffer = list.Build({idle, system, agent});
  auto rows = ParseSystemProcessRecords(buffer, kBase);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ProcessId, 4u);
  EXPECT_EQ(rows[0].Name, "System");
  EXPECT_EQ(rows[0].CreationDate, std::nullopt);
  EXPECT_EQ(rows[0].KernelModeTime, 5'000'000u);
  EXPECT_EQ(rows[0].WorkingSetSize, 143360u);

  const Win32_Process& p = rows[1];
  EXPECT_EQ(p.ProcessId, 7312u);
  EXPECT_EQ(p.ParentProcessId, 4u);
  EXPECT_EQ(p.CreationDate, 1797465600000 + 1234);
  EXPECT_EQ(p.UserModeTime, 31'250'000u);
  EXPECT_EQ(p.KernelModeTime, 1'562'500u);
  EXPECT_EQ(p.WorkingSetSize, 0x1'2345'6000ULL);
  EXPECT_EQ(p.ReadTransferCount, 987654321u);
  EXPECT_EQ(p.WriteTransferCount, 12345u);
  EXPECT_EQ(p.Name, "\xED\x95\x9C\xEA\xB8\x80-agent.exe");
  EXPECT_EQ(p.CommandLine, "");
}

TEST(SystemProcessRecords, ARecordPastTheEndEndsTheListAndAStrayNameIsLeftEmpty) {
  ProcessList list;
  ProcessList::Process a, b;
  a.pid = 8;
  a.name = u"a.exe";
  b.pid = 9;
  b.name = u"b.exe";
  auto buffer = list.Build({a, b});
  // The name of the first record points before the buffer.
  ProcessList::Put(buffer, kImageNameBuffer, kBase - 16, 8);
  // The second record is cut short.
  const std::size_t second = buffer[kNextEntryOffset] | (buffer[kNextEntryOffset + 1] << 8);
  buffer.resize(second + kRecordSize - 1);
  auto rows = ParseSystemProcessRecords(buffer, kBase);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ProcessId, 8u);
  EXPECT_EQ(rows[0].Name, "");

  EXPECT_TRUE(ParseSystemProcessRecords({}, kBase).empty());
}

TEST(SystemProcessRecords, UnpairedSurrogatesBecomeReplacementCharacters) {
  // U+1F600 as a pair, then a lone high and a lone low surrogate.
  const std::vector<std::uint8_t> utf16 = {0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8, 0x41, 0x00, 0x00, 0xDE};
  EXPECT_EQ(Utf16LeToUtf8(utf16),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ostrel::platform
