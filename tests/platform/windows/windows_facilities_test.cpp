// The Windows facilities against the host they run on (Windows, or Wine in CI). Where a
// host may lack a source (counters, many management properties) only a clean outcome is
// required; the parsing is tested with recorded rows elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/adapter_counters.h"
#include "platform/counters.h"
#include "platform/cp949.h"
#include "platform/host_facts.h"
#include "platform/net_interfaces.h"
#include "platform/process_owner.h"
#include "platform/process_runner.h"
#include "platform/service_states.h"
#include "platform/stack_dump.h"
#include "platform/tcp.h"
#include "platform/windows/native_rows.h"
#include "platform/windows/wide_text.h"
#include "platform/wmi_classes.h"
#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowsTcp, LoopbackListenAcceptDialAndDeadlines) {
  auto listener = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.Err().Message();
  int port = (*listener)->Port();
  ASSERT_GT(port, 0);
  std::unique_ptr<TcpConn> served;
  std::jthread accept([&] {
    auto c = (*listener)->Accept();
    if (c) served = std::move(*c);
  });
  auto conn = DialTcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(conn) << conn.Err().Message();
  accept.join();
  ASSERT_TRUE(served);
  EXPECT_EQ((*conn)->RemoteAddress(), "127.0.0.1:" + std::to_string(port));

  const std::uint8_t hello[] = {'h', 'i'};
  auto put = (*conn)->Write(hello, 2);
  ASSERT_TRUE(put);
  std::uint8_t buf[8];
  auto got = served->Read(buf, sizeof buf);
  ASSERT_TRUE(got) << got.Err().Message();
  EXPECT_EQ(*got, 2u);

  // Nothing more arrives: the deadline ends the read.
  served->SetReadDeadline(std::chrono::steady_clock::now() + 100ms);
  auto late = served->Read(buf, sizeof buf);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.Err().Message(), "i/o timeout");

  // Close in another thread wakes a blocked reader.
  served->SetReadDeadline(std::nullopt);
  std::jthread closer([&] {
    std::this_thread::sleep_for(100ms);
    served->Close();
  });
  EXPECT_FALSE(served->Read(buf, sizeof buf));
  closer.join();
  // The peer sees the end of the stream.
  auto eof = (*conn)->Read(buf, sizeof buf);
  ASSERT_FALSE(eof);

  (*listener)->Close();
  EXPECT_FALSE((*listener)->Accept());
}

TEST(WindowsTcp, DialToAClosedPortFailsWithTheAddress) {
  auto listener = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  int port = (*listener)->Port();
  (*listener)->Close();
  auto conn = DialTcp("127.0.0.1", port, 2s);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.Err().Message().find("dial tcp 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << conn.Err().Message();
}

TEST(WindowsProcess, BatchScriptRunsThroughCmdAndHostileArgumentsAreRefused) {
  ostrel::testing::TempDir dir;
  std::string script = dir.File("echo args.bat");
  ostrel::testing::WriteFile(script, "@echo off\r\necho first=%~1 second=%~2\r\nexit /b 3\r\n");
  ProcessRequest r;
  r.program = script;
  r.args = {"one", "two words"};
  r.time_limit = 30s;
  auto out = RunProcess(r);
  ASSERT_TRUE(out.started) << out.error.Message();
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.error.Message(), "exit status 3");
  EXPECT_NE(out.output.find("first=one second=two words"), std::string::npos) << out.output;

  r.args = {"one & echo INJECTED"};
  auto refused = RunProcess(r);
  EXPECT_FALSE(refused.started);
  EXPECT_NE(refused.error.Message().find("cmd.exe would interpret"), std::string::npos);
  EXPECT_EQ(refused.output.find("INJECTED"), std::string::npos);
}

// Windows opens "run.bat." as run.bat; reached through the name with the dot, the script
// would run through cmd.exe with no guard on its arguments.
TEST(WindowsProcess, ScriptReachedThroughATrailingDotOrSpaceIsRefused) {
  ostrel::testing::TempDir dir;
  std::string script = dir.File("run.bat");
  ostrel::testing::WriteFile(script, "@echo off\r\necho ran %*\r\n");
  for (const std::string& name : {script + ".", script + " ", script + ". ."}) {
    ProcessRequest r;
    r.program = name;
    r.args = {"x & echo INJECTED"};
    r.time_limit = 30s;
    auto out = RunProcess(r);
    EXPECT_FALSE(out.started) << name;
    EXPECT_NE(out.error.Message().find("ends in a dot or a space"), std::string::npos) << out.error.Message();
    EXPECT_EQ(out.output.find("INJECTED"), std::string::npos) << name;
  }
}

TEST(WindowsProcess, TimeLimitKillsTheProgram) {
  ProcessRequest r;
  r.program = "cmd.exe";
  r.search_path = true;
  r.args = {"/c", "ping -n 30 127.0.0.1 >NUL"};
  r.time_limit = 1s;
  auto start = std::chrono::steady_clock::now();
  auto out = RunProcess(r);
  EXPECT_TRUE(out.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(WindowsStackDump, ListsTheOtherThreadsStacks) {
  std::atomic<bool> stop{false};
  std::jthread waiter([&] {
    while (!stop.load()) std::this_thread::sleep_for(5ms);
  });
  std::string dump = StackDump();
  stop = true;
  EXPECT_EQ(dump.rfind("thread profile: total ", 0), 0u) << dump;
  EXPECT_EQ(dump.find("thread profile: total 0\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("#\t0x"), std::string::npos) << dump;
}

// The agent carries its manifest: long paths allowed, no elevation asked for.
TEST(WindowsAgentExecutable, ManifestAllowsLongPaths) {
  // ostrel-agent.exe is built beside the tests.
  char self[MAX_PATH] = {0};
  ::GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path = self;
  path = path.substr(0, path.find_last_of('\\') + 1) + "ostrel-agent.exe";
  HMODULE exe = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << path << ": error " << ::GetLastError();
  HRSRC found = ::FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr) << "no manifest resource";
  const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(exe, found)));
  const std::string manifest(bytes, ::SizeofResource(exe, found));
  ::FreeLibrary(exe);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

TEST(WindowsFacilities, HostSourcesAnswerOrFailCleanly) {
  EXPECT_EQ(OsName(), "windows");
  EXPECT_EQ(OsArch(), "amd64");
  // 가 (U+AC00) in code page 949.
  EXPECT_EQ(DecodeCp949("\xB0\xA1"), "\xEA\xB0\x80");

  std::vector<Win32_OperatingSystem> os;
  Error e = QueryRows(os);
  if (!e) {
    EXPECT_FALSE(os.empty());
  }

  EXPECT_NE(HostCounters().Validate("\\No Such Object\\No Such Counter"), kCounterOk);
  auto samples = HostCounters().Collect({"\\Processor(_Total)\\% User Time", "\\No Such Object\\X"});
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_NE(samples[1].Status, kCounterOk);
  auto bad = HostCounters().Expand("\\No Such Object(*)\\X");
  EXPECT_FALSE(bad);
}

// The owner comes through the limited query right and the wide account look-up; the second
// look-up of the same account comes from the cache and is the same text.
TEST(WindowsText, ProcessOwnerOfThisProcess) {
  const auto self = static_cast<std::uint32_t>(::GetCurrentProcessId());
  const std::string owner = ProcessOwner(self);
  EXPECT_NE(owner.find('\\'), std::string::npos) << owner;  // DOMAIN\user
  EXPECT_EQ(ProcessOwner(self), owner);
  EXPECT_EQ(ProcessOwner(0xFFFFFFF0u), "");  // no such process
}

// The native sources of the process and disk rows (the kernel's process list, the volume
// calls): Wine has both.
// The adapters of the network task come from the IP helper: the loopback is never one, and
// every adapter listed has an interface index and a description.
TEST(WindowsNativeRows, AdaptersWithIpEnabledLeaveTheLoopbackOut) {
  std::vector<Win32_NetworkAdapterConfiguration> adapters;
  Error e = QueryRows(adapters);
  ASSERT_FALSE(e) << e.Message();
  auto interfaces = ListNetInterfaces();
  ASSERT_TRUE(interfaces) << interfaces.Err().Message();
  std::size_t addressed = 0;
  for (const auto& i : *interfaces) {
    if (!i.Loopback && !i.Addresses.empty()) ++addressed;
    if (!i.Loopback) continue;
    for (const auto& a : adapters) EXPECT_NE(a.InterfaceIndex, i.Index) << a.Description;
  }
  EXPECT_GE(adapters.size(), addressed);  // every interface with an address has IP enabled
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.Description.empty());
    EXPECT_NE(a.InterfaceIndex, 0u) << a.Description;
    // The row's IPv4 addresses, read with it, are its interface's.
    ASSERT_TRUE(a.IPv4.has_value()) << a.Description;
    std::vector<std::uint32_t> want;
    for (const auto& i : *interfaces)
      if (i.Index == a.InterfaceIndex) want = IPv4Numbers(i);
    EXPECT_EQ(*a.IPv4, want) << a.Description;
  }
}

// The start modes read from the registry are the service manager's own.
TEST(WindowsServiceStates, StartModesAgreeWithTheServiceManager) {
  std::vector<Win32_Service> rows;
  Error e = ListServiceStates(rows);
  ASSERT_FALSE(e) << e.Message();
  ASSERT_FALSE(rows.empty());
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  const char* kModes[] = {"Boot", "System", "Auto", "Manual", "Disabled"};
  int compared = 0;
  for (const auto& row : rows) {
    SC_HANDLE service = ::OpenServiceW(manager, Widen(row.Name).c_str(), SERVICE_QUERY_CONFIG);
    if (service == nullptr) continue;
    std::vector<std::uint8_t> buf(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (::QueryServiceConfigW(service, config, static_cast<DWORD>(buf.size()), &needed) &&
        config->dwStartType < std::size(kModes)) {
      EXPECT_EQ(row.StartMode, kModes[config->dwStartType]) << row.Name;
      ++compared;
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  EXPECT_GT(compared, 0);
}

TEST(WindowsNativeRows, ProcessesIncludeThisOne) {
  std::vector<Win32_Process> procs;
  Error e = QueryRows(procs);
  ASSERT_FALSE(e) << e.Message();
  const auto self = static_cast<std::uint32_t>(::GetCurrentProcessId());
  auto it = std::find_if(procs.begin(), procs.end(), [&](const auto& p) { return p.ProcessId == self; });
  ASSERT_NE(it, procs.end());
  EXPECT_EQ(it->Name, "ostrel-tests.exe");
  EXPECT_TRUE(it->CreationDate.has_value());
  // The command line comes from the process itself; a host without that call leaves it empty.
  if (!it->CommandLine.empty()) {
    EXPECT_NE(it->CommandLine.find("ostrel-tests"), std::string::npos);
  }
  EXPECT_TRUE(std::none_of(procs.begin(), procs.end(), [](const auto& p) { return p.ProcessId == 0; }));
}

TEST(WindowsNativeRows, LogicalDisksHaveSizesAndDriveLetters) {
  std::vector<Win32_LogicalDisk> disks;
  Error e = QueryRows(disks);
  ASSERT_FALSE(e) << e.Message();
  ASSERT_FALSE(disks.empty());  // at least the system drive
  for (const auto& d : disks) {
    SCOPED_TRACE(d.DeviceID);
    ASSERT_EQ(d.DeviceID.size(), 2u);
    EXPECT_EQ(d.DeviceID[1], ':');
    EXPECT_GT(d.Size, 0u);
    EXPECT_LE(d.FreeSpace, d.Size);
    EXPECT_TRUE(d.DriveType == 3 || d.DriveType == 4);
  }
}

TEST(WindowsNativeRows, ProcessorTimesComeFromTheKernel) {
  EXPECT_EQ(HostCounters().Validate("\\Processor(_Total)\\% Processor Time"), kCounterOk);
  auto samples = HostCounters().Collect(
      {"\\Processor(_Total)\\% Idle Time", "\\Processor(0)\\% User Time", "\\Processor(4096)\\% User Time"});
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].Status, kCounterOk);
  EXPECT_EQ(samples[0].Type, CounterType::kPercentOfBase);
  EXPECT_GT(samples[0].SecondValue, 0);
  EXPECT_LE(samples[0].FirstValue, samples[0].SecondValue);
  EXPECT_EQ(samples[1].Status, kCounterOk);
  EXPECT_EQ(samples[2].Status, kCounterNoInstance);
}

TEST(WindowsNativeRows, AdapterCountersComeFromTheInterfaceTable) {
  std::vector<AdapterRow> rows;
  Error err = NativeAdapterRows(rows);
  if (err) {
    // No table: a clean failure, and the counters go on through the counter library.
    EXPECT_FALSE(err.Message().empty());
    RecordProperty("error", err.Message());
    EXPECT_NE(HostCounters().Collect({"\\Network Interface(No Such Adapter)\\Bytes Sent/sec"})[0].Status,
              kCounterOk);
    return;
  }
  ASSERT_FALSE(rows.empty()) << "the interface table has no rows (not even loopback)";
  const AdapterRow& row = rows.front();
  RecordProperty("adapters", static_cast<int>(rows.size()));
  RecordProperty("first_adapter", row.Description);
  const std::string base = "\\Network Adapter(" + AdapterInstanceName(row.Description) + ")\\";
  EXPECT_EQ(HostCounters().Validate(base + "Packets Sent/sec"), kCounterOk) << row.Description;
  auto samples = HostCounters().Collect({base + "Bytes Received/sec", base + "Packets Received Errors",
                                         "\\Network Adapter(No Such Adapter)\\Bytes Sent/sec"});
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].Status, kCounterOk);
  EXPECT_EQ(samples[0].Type, CounterType::kRate);
  EXPECT_GE(samples[0].FirstValue, static_cast<std::int64_t>(row.InOctets));
  EXPECT_GT(samples[0].TimeStamp, 0);
  EXPECT_EQ(samples[1].Status, kCounterOk);
  EXPECT_EQ(samples[1].Type, CounterType::kRawCount);
  EXPECT_NE(samples[2].Status, kCounterOk);
}

}  // namespace
}  // namespace ostrel::platform
