// The host's TCP table, read as the kernel's netlink dump and as the /proc/net/tcp text,
// with a few hundred extra loopback sockets so the table is not trivially small.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/linux/procfs_read.h"
#include "platform/linux/tcp_diag.h"
#include "platform/linux/tcp_table_parse.h"
#include "platform/tcp.h"

namespace ostrel {
namespace {

// A listener and `pairs` connected pairs on loopback.
struct Sockets {
  explicit Sockets(int pairs) {
    auto l = platform::ListenTcp("127.0.0.1", 0);
    if (!l) return;
    listener = std::move(*l);
    for (int i = 0; i < pairs; ++i) {
      auto c = platform::DialTcp("127.0.0.1", listener->Port(), std::chrono::seconds(5));
      auto a = listener->Accept();
      if (!c || !a) return;
      conns.push_back(std::move(*c));
      conns.push_back(std::move(*a));
    }
  }
  std::unique_ptr<platform::TcpListener> listener;
  std::vector<std::unique_ptr<platform::TcpConn>> conns;
};

void BM_TcpTableNetlink(benchmark::State& state) {
  Sockets s(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = platform::procfs::DumpTcpSockets(AF_INET);
    if (!r) {
      state.SkipWithError(r.Err().Message().c_str());
      return;
    }
    rows = r->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TcpTableNetlink)->Arg(0)->Arg(250);

void BM_TcpTableProcFile(benchmark::State& state) {
  Sockets s(static_cast<int>(state.range(0)));
  std::string text;
  std::size_t rows = 0;
  for (auto _ : state) {
    platform::procfs::ReadKernelFile("/proc/net/tcp", text);
    rows = platform::procfs::ParseProcNetTcp(text, false).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TcpTableProcFile)->Arg(0)->Arg(250);

}  // namespace
}  // namespace ostrel
