/*
 * Decides whether the agent counts as healthy. The argument-free IsOK gathers clocks and probes
 * from the live process and passes them to the other one, which holds the rules and touches no
 * global state except the log.
 */
#include "agent/boot/health.h"

#include "agent/counter/counter_manager.h"
#include "net/net.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/log.h"

namespace ostrel::boot {
namespace {
// Taken when the program's modules are initialised, before main runs.
const std::int64_t module_loaded = SysNow();
}  // namespace

bool IsOK(const HealthInputs& in) {
  // The limit itself still counts as grace: with 3 minutes, 180000 ms gives true and 180001 ms
  // goes on to the probes. From then on all four functions must be set, as calling an empty
  // std::function throws.
  if (in.now_ms - in.module_loaded <= in.cooltime_minutes * 60000) return true;
  log::Debug("AgentBoot.IsOK step -0");
  log::Debug("AgentBoot.IsOK step -1");
  bool ok = in.has_pcode();
  log::Debug("AgentBoot.IsOK step -2 ", ok);
  ok = ok && in.has_oid();
  log::Debug("AgentBoot.IsOK step -3 ", ok);
  ok = ok && in.session_ok();
  log::Debug("AgentBoot.IsOK step -4 ", ok);
  ok = ok && in.counters_ok();
  log::Debug("AgentBoot.IsOK step -5 ", ok);
  return ok;
}

bool IsOK() {
  HealthInputs in;
  in.now_ms = SysNow();
  in.module_loaded = module_loaded;
  in.cooltime_minutes = config::GetConfig()->HealthCheckCoolTime;
  in.has_pcode = [] { return secure::GetSecurityMaster().PCODE.load() != 0; };
  in.has_oid = [] { return secure::GetSecurityMaster().OID.load() != 0; };
  in.session_ok = [] { return net::IsSessionOK(); };
  in.counters_ok = [] { return counter::IsOK(); };
  return IsOK(in);
}

}  // namespace ostrel::boot
