/*
 * Tests whether configured hosts accept a TCP connection and sends the results as one pack. A
 * timer runs the passes; each starts one task per target, waits for them all and only then sends.
 * The tasks share a record list under a mutex and an atomic count of running checks.
 */
#include "agent/check/down_check.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/check/hello.h"
#include "agent/data/data_channels.h"
#include "lang/pack/sm_down_check_pack.h"
#include "net/fault_text.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/port_range.h"
#include "util/singleton.h"
#include "util/task_group.h"

namespace ostrel::check {
namespace {

// Fills in only the members left empty, so a caller can replace some and keep the real ones for
// the rest.
void Fill(DownCheckEnv& env) {
  if (!env.config) env.config = config::GetConfig;
  if (!env.dial) env.dial = platform::DialTcp;
  if (!env.sleep) env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env.send) env.send = data::SendHide;
  if (!env.now) env.now = Now;
}

}  // namespace

// A refused connection and a thrown fault both give false, including a fault while greeting a peer
// agent.
bool CheckTarget(const Dialer& dial, const std::string& host, int port, std::chrono::milliseconds timeout,
                 int peer_port) {
  try {
    auto conn = dial(host, port, timeout);
    if (!conn) return false;
    if (port == peer_port) GreetAsChecker(**conn, timeout);
    (*conn)->Close();
    return true;
  } catch (...) {
    log::Debug("DownCheckMain.check", net::FaultText());
    return false;
  }
}

void RunDownCheckPass(DownCheckEnv env) {
  Fill(env);
  const auto c = env.config();
  if (!c->DownCheckEnabled) return;
  const config::DownCheckTargets targets = c->GetDowncheckTarget();
  // Too many targets cancel the whole pass; the list is not cut short.
  if (targets.empty() || targets.size() > kMaxDownCheckTargets) return;

  auto& master = secure::GetSecurityMaster();
  auto pack = std::make_unique<SMDownCheckPack>();
  pack->ver = 1;
  pack->Time = env.now();
  pack->Pcode = master.PCODE.load();
  pack->Oid = master.OID.load();

  const auto timeout = std::chrono::milliseconds(std::max(c->DownCheckTimeout, 0));
  const int peer_port = c->PeerPort;
  const int concurrent = c->DownCheckConcurrent;
  std::mutex records_mutex;
  std::vector<DownCheckRec> records;
  std::atomic<int> running{0};
  {
    // Finished checks are joined as new ones start: a pass over many targets holds the
    // stacks of the checks still running only.
    TaskGroup checks;
    for (const auto& [key, target] : targets) {
      if (!IsValidPort(target.Port)) continue;
      // The wait is bounded: after kConcurrentWaits sleeps the check starts anyway, so the
      // configured concurrency can be exceeded when checks are slow.
      for (int i = 0; i < kConcurrentWaits && running.load() >= concurrent; ++i) env.sleep(kConcurrentWait);
      running++;
      // The target is copied because the loop variable moves on while the task runs. The rest is
      // captured by reference and must outlive the group, which is why it is declared outside this
      // block.
      checks.Start([&, target = target] {
        PanicLogger([&] {
          bool ok = CheckTarget(env.dial, target.Host, target.Port, timeout, peer_port);
          std::lock_guard lock(records_mutex);
          records.push_back(DownCheckRec{target.Name, target.Host, target.Port, ok});
        });
        // Stands outside PanicLogger so that a check ending in a caught fault still gives its slot
        // back.
        running--;
      });
    }
  }  // every check has ended here
  // Records are in order of completion, not of configuration, and targets with an invalid port
  // have none.
  pack->SetRecords(records);
  env.send(std::move(pack));
}

std::int32_t DownCheckPause(const config::Config& c) {
  return c.DownCheckEnabled ? c.DownCheckInterval : kDisabledPauseMs;
}

void StartDownCheck() {
  static NoDestructor<std::unique_ptr<Singleton>> runner(NewSingletonTimer(
      "downcheck", [] { PanicLogger([] { RunDownCheckPass({}); }); },
      [] { return DownCheckPause(*config::GetConfig()); }));
  (*runner)->Start();
}

}  // namespace ostrel::check
