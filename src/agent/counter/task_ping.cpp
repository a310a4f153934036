/*
 * Builds the heartbeat pack from the security master's current identifiers and address, not from
 * the pcode and oid passed in.
 */
#include "agent/counter/task_ping.h"

#include <limits>

#include "lang/pack/sm_ping_pack.h"
#include "platform/processor_count.h"
#include "security/security_master.h"
#include "util/safe_for.h"

namespace ostrel::counter {

std::unique_ptr<Pack> TaskPing::process(std::int16_t os, std::int64_t /*pcode*/, std::int32_t /*oid*/,
                                        std::int64_t now) {
  std::unique_ptr<Pack> out;
  Safe("taskping", [&] {
    auto& master = secure::GetSecurityMaster();
    auto p = std::make_unique<SMPingPack>();
    p->Pcode = master.PCODE.load();
    p->Oid = master.OID.load();
    p->IP = master.IP.load();
    p->Time = now;
    p->OS = os;
    int cores = platform::HostProcessorCount();
    // Core is a 16-bit field, so the count is capped before the cast: 40,000 processors would be
    // sent as 32,767, not as a negative number.
    p->Core = static_cast<std::int16_t>(
        cores > std::numeric_limits<std::int16_t>::max() ? std::numeric_limits<std::int16_t>::max() : cores);
    out = std::move(p);
  });
  return out;
}

}  // namespace ostrel::counter
