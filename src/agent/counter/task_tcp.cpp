#include "agent/counter/task_tcp.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "config/config.h"
#include "lang/pack/sm_tcp_perf_pack.h"
#include "platform/tcp.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

std::vector<std::string> SplitColons(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t c = s.find(':', start);
    parts.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return parts;
}

std::int32_t PortOf(const std::string& s) {
  if (s.empty() || s.size() > 10) return 0;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > INT32_MAX ? 0 : static_cast<std::int32_t>(v);
}

}  // namespace

TcpPerfInfo GetCheckTCP(const std::string& entry, std::chrono::milliseconds timeout) {
  auto parts = SplitColons(entry);
  if (parts.size() < 3) return {};
  std::string host;
  for (char c : parts[1])
    if (c != '/') host += c;
  std::int32_t port = PortOf(parts[2]);
  if (parts[0] != "tcp") return {0, true};
  auto conn = platform::DialTcp(host, port, timeout);
  if (!conn) return {port, false};
  (*conn)->Close();
  return {port, true};
}

TaskTCP::TaskTCP(EntrySource entries, Checker check)
    : entries_(entries ? std::move(entries) : EntrySource([] { return config::SearchKey("tcp.check."); })),
      check_(check ? std::move(check)
                   : Checker([](const std::string& entry) { return GetCheckTCP(entry); })) {}

std::unique_ptr<Pack> TaskTCP::process(std::int16_t, std::int64_t pcode, std::int32_t oid, std::int64_t now) {
  std::unique_ptr<SMTCPPerfPack> pack;
  Safe("tasktcp", [&] {
    auto p = std::make_unique<SMTCPPerfPack>();
    p->Pcode = pcode;
    p->Oid = oid;
    p->Time = now;
    std::vector<std::string> values;
    for (auto& entry : entries_()) values.push_back(std::move(entry.second));
    std::vector<TcpPerfInfo> slots(values.size());
    {
      // Several attempts at the same time, so a silent host costs one time-out, not one
      // each; at most kMaxConcurrentChecks threads however many entries there are.
      std::atomic<std::size_t> next{0};
      std::vector<std::jthread> checks;
      const std::size_t workers = std::min(values.size(), kMaxConcurrentChecks);
      for (std::size_t w = 0; w < workers; ++w) {
        checks.emplace_back([&] {
          for (std::size_t i; (i = next.fetch_add(1)) < values.size();) {
            slots[i] = PanicLogger([&] { return check_(values[i]); });
          }
        });
      }
    }
    for (const auto& s : slots) p->Ports.push_back(TCPPortPerf{s.Port, s.IsAlive});
    pack = std::move(p);
  });
  return pack;
}

}  // namespace ostrel::counter
