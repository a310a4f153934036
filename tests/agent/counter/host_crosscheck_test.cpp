// The agent's own readings against the system's tools in the same moment:
//  - physical memory total equals `free -b`;
//  - each disk's size and free space are within 1 % of the size of `df -B1`;
//  - the process list holds this test's pid with its command line and user, and a busy
//    child's CPU share (times the processors) is within 20 points of `ps` %cpu;
//  - a listener opened here shows under this pid with its port and connection count, as
//    `ss -ltnp` and `ss -tn` see it;
//  - the netstat counts are within max(3, 10 %) of `ss -tan` state counts (other
//    processes on the machine open and close sockets meanwhile).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "agent/counter/task_base.h"
#include "agent/counter/task_disk.h"
#include "agent/counter/task_netstat.h"
#include "agent/counter/task_proc.h"
#include "osinfo/pdh/rate_cache.h"
#include "osinfo/wmi/wmi.h"
#include "platform/linux/tcp_table_parse.h"
#include "platform/processor_count.h"
#include "platform/tcp.h"

namespace ostrel::counter {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class HostCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v ss ps free df").empty()) GTEST_SKIP() << "procps/iproute2 tools missing";
    wmi::SetConnectedForTest(true);
  }
};

TEST_F(HostCrossCheck, MemoryTotalEqualsFree) {
  std::istringstream free_out(Shell("free -b"));
  std::string line, label;
  std::uint64_t total = 0;
  while (std::getline(free_out, line)) {
    std::istringstream f(line);
    if (f >> label && label == "Mem:") f >> total;
  }
  ASSERT_GT(total, 0u);
  EXPECT_EQ(GetMemoryUsage().Total, total);
}

TEST_F(HostCrossCheck, DiskSpaceMatchesDf) {
  auto [disks, err] = GetDisk(30);
  ASSERT_FALSE(err);
  for (const auto& d : disks) {
    std::istringstream df(Shell("df -B1 --output=size,avail " + Quote(d.MountPoint) + " | tail -n 1"));
    double size = 0, avail = 0;
    ASSERT_TRUE(df >> size >> avail) << d.MountPoint;
    EXPECT_NEAR(static_cast<double>(d.TotalSpace), size, size * 0.01) << d.MountPoint;
    EXPECT_NEAR(static_cast<double>(d.FreeSpace), avail, size * 0.01) << d.MountPoint;
  }
}

TEST_F(HostCrossCheck, ProcessListAgreesWithPs) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pdh::SaveCache(kProcessMeasurementKey, std::any());  // a first call: two measurements 1.5 s apart
  auto list = GetProcessPerfList(
      [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  std::string ps_cpu = Trim(Shell("ps -o %cpu= -p " + std::to_string(child)));
  std::string ps_user = Trim(Shell("ps -o user:64= -p " + std::to_string(::getpid())));
  std::string ps_args = Trim(Shell("ps -ww -o args= -p " + std::to_string(::getpid())));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  const ProcessPerfInfo* self = nullptr;
  const ProcessPerfInfo* busy = nullptr;
  for (const auto& p : list) {
    if (p.Pid == ::getpid()) self = &p;
    if (p.Pid == child) busy = &p;
  }
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->Cmd2, ps_args);
  EXPECT_EQ(self->User, ps_user);
  EXPECT_EQ(self->PPid, ::getppid());
  EXPECT_EQ(self->State, "R");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->Cmd1, Trim(Shell("basename \"$(readlink -f /bin/sh)\"")));
  EXPECT_EQ(busy->Cmd2, "sh -c while :; do :; done");
  double ours = busy->Cpu * platform::HostProcessorCount();  // ps shows one processor as 100
  EXPECT_NEAR(ours, std::atof(ps_cpu.c_str()), 20) << "ps " << ps_cpu << ", ours " << busy->Cpu;
}

TEST_F(HostCrossCheck, ListenerUnderThisProcessLikeSs) {
  auto listener = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  int port = (*listener)->Port();
  auto c1 = platform::DialTcp("127.0.0.1", port, std::chrono::seconds(5));
  auto c2 = platform::DialTcp("127.0.0.1", port, std::chrono::seconds(5));
  ASSERT_TRUE(c1 && c2);
  auto a1 = (*listener)->Accept();
  auto a2 = (*listener)->Accept();
  ASSERT_TRUE(a1 && a2);

  auto list = GetProcessPerfList([](std::chrono::milliseconds) {});
  std::string ss_listen = Shell("ss -ltnpH 'sport = :" + std::to_string(port) + "'");
  std::string ss_estab = Shell("ss -tnH state established '( sport = :" + std::to_string(port) + " )'");
  std::size_t ss_conns = 0;
  for (char c : ss_estab) ss_conns += c == '\n';

  EXPECT_NE(ss_listen.find("pid=" + std::to_string(::getpid()) + ","), std::string::npos) << ss_listen;
  EXPECT_EQ(ss_conns, 2u) << ss_estab;
  const ProcessPerfInfo* self = nullptr;
  for (const auto& p : list)
    if (p.Pid == ::getpid()) self = &p;
  ASSERT_NE(self, nullptr);
  auto want_port = static_cast<std::uint16_t>(platform::procfs::PortForm(static_cast<std::uint16_t>(port)));
  bool found = false;
  for (const auto& n : self->Net) {
    if (n.Port != want_port) continue;
    found = true;
    EXPECT_EQ(n.IP, 0x0100007F);
    EXPECT_EQ(static_cast<std::size_t>(n.Count), ss_conns);
  }
  EXPECT_TRUE(found) << "port " << port;
}

TEST_F(HostCrossCheck, NetstatCountsLikeSs) {
  auto listener = platform::ListenTcp("127.0.0.1", 0);  // at least one of each below
  ASSERT_TRUE(listener);
  auto c = platform::DialTcp("127.0.0.1", (*listener)->Port(), std::chrono::seconds(5));
  ASSERT_TRUE(c);
  // ss before and after the count: sockets of other processes come and go meanwhile.
  auto count_ss = [] {
    std::map<std::string, std::int64_t> by_state;
    std::istringstream lines(Shell("ss -tanH"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string state;
      if (f >> state) by_state[state]++;
    }
    return by_state;
  };
  auto before = count_ss();
  ASSERT_FALSE(UpdateNetstat());
  auto after = count_ss();
  auto counts = NetstatCounts();
  ASSERT_TRUE(counts);
  auto count_of = [&](const char* key) {
    auto it = counts->find(key);
    return it == counts->end() ? std::int64_t{0} : it->second;
  };
  struct Pair {
    const char* ss_state;
    const char* key;
  } pairs[] = {{"LISTEN", "NETSTAT_LISTEN"},
               {"ESTAB", "NETSTAT_ESTABLISHED"},
               {"TIME-WAIT", "NETSTAT_TIME_WAIT"},
               {"CLOSE-WAIT", "NETSTAT_CLOSE_WAIT"},
               {"SYN-SENT", "NETSTAT_SYN_SENT"}};
  for (const auto& p : pairs) {
    std::int64_t lo = std::min(before[p.ss_state], after[p.ss_state]);
    std::int64_t hi = std::max(before[p.ss_state], after[p.ss_state]);
    std::int64_t slack = std::max<std::int64_t>(3, hi / 10);
    std::int64_t got = count_of(p.key);
    EXPECT_GE(got, lo - slack) << p.ss_state << " ss " << lo << ".." << hi;
    EXPECT_LE(got, hi + slack) << p.ss_state << " ss " << lo << ".." << hi;
  }
  EXPECT_GE(count_of("NETSTAT_LISTEN"), 1);
  EXPECT_GE(count_of("NETSTAT_ESTABLISHED"), 2);
}

}  // namespace
}  // namespace ostrel::counter
