#include "agent/counter/task_tcp.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "config/config.h"
#include "lang/pack/sm_tcp_perf_pack.h"
#include "platform/tcp.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/port_range.h"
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

TcpCheckEntry ParseTcpCheckEntry(const std::string& entry) {
  auto parts = SplitColons(entry);
  TcpCheckEntry e;
  e.parts = parts.size();
  if (parts.size() < 3) return e;
  e.protocol = parts[0];
  for (char c : parts[1])
    if (c != '/') e.host += c;
  e.port = PortOf(parts[2]);
  return e;
}

TcpPerfInfo GetCheckTCP(const std::string& entry, std::chrono::milliseconds timeout) {
  auto e = ParseTcpCheckEntry(entry);
  if (e.parts < 3) return {};
  const std::string& host = e.host;
  std::int32_t port = e.port;
  if (e.protocol != "tcp") return {0, true};
  if (!IsValidPort(port)) {
    // Like a port that is not a number: reported as port 0, and never dialled.
    log::Debug("tcp.check", entry, "skipped: the port must be a number from 1 to 65535");
    return {};
  }
  auto conn = platform::DialTcp(host, port, timeout);
  if (!conn) return {port, false};
  (*conn)->Close();
  return {port, true};
}

PortCheckPlan PlanPortChecks(std::size_t entries, std::int64_t limit_seconds) {
  using std::chrono::milliseconds;
  if (entries == 0) return {};
  const milliseconds most(kCheckConnectTimeout);
  milliseconds budget = most;
  if (limit_seconds > 0) {
    const std::int64_t limit_ms = std::min<std::int64_t>(limit_seconds, 86400) * 1000;
    budget = milliseconds(std::max<std::int64_t>(limit_ms - milliseconds(kCheckBudgetMargin).count(), 1000));
  }
  PortCheckPlan plan;
  plan.timeout = std::min(most, budget);
  // Each worker takes entries one after another: rounds attempts fit into the budget.
  const std::size_t rounds = static_cast<std::size_t>(std::max<std::int64_t>(budget / plan.timeout, 1));
  plan.workers = (entries + rounds - 1) / rounds;
  if (plan.workers > kMaxConcurrentChecks) {
    // More entries than the threads allowed can check in time at the full time-out: each
    // attempt gets its share of the budget instead.
    plan.workers = kMaxConcurrentChecks;
    const std::size_t needed = (entries + plan.workers - 1) / plan.workers;
    plan.timeout = std::max(milliseconds(budget.count() / static_cast<std::int64_t>(needed)), kMinCheckTimeout);
  }
  return plan;
}

TaskTCP::TaskTCP(EntrySource entries, Checker check, LimitSource limit)
    : entries_(entries ? std::move(entries) : EntrySource([] { return config::SearchKey("tcp.check."); })),
      check_(check ? std::move(check) : Checker([](const std::string& entry, std::chrono::milliseconds timeout) {
        return GetCheckTCP(entry, timeout);
      })),
      limit_(limit ? std::move(limit) : LimitSource([] { return std::int64_t{config::GetConfig()->Timeout}; })) {}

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
      // Several attempts at the same time, so that silent hosts cost a few time-outs, not
      // one each: as many workers as it takes to be done within the task's limit, at most
      // kMaxConcurrentChecks threads however many entries there are.
      const PortCheckPlan plan = PlanPortChecks(values.size(), limit_());
      std::atomic<std::size_t> next{0};
      std::vector<std::jthread> checks;
      for (std::size_t w = 0; w < plan.workers; ++w) {
        checks.emplace_back([&] {
          for (std::size_t i; (i = next.fetch_add(1)) < values.size();) {
            slots[i] = PanicLogger([&] { return check_(values[i], plan.timeout); });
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
