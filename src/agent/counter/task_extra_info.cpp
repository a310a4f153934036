/*
 * Sends the agent's name as text keyed by the agent id, and leaves the manager no pack to send.
 */
#include "agent/counter/task_extra_info.h"

#include "agent/data/data_channels.h"
#include "lang/pack/text_pack.h"
#include "security/security_master.h"
#include "util/safe_for.h"

namespace ostrel::counter {

std::unique_ptr<Pack> TaskExtraINFO::process(std::int16_t /*os*/, std::int64_t /*pcode*/,
                                             std::int32_t /*oid*/, std::int64_t /*now*/) {
  Safe("taskextrainfo", [&] {
    auto& master = secure::GetSecurityMaster();
    std::int32_t oid = master.OID.load();
    // Returning before firstSent is set keeps the short interval, so the next attempt follows
    // soon.
    if (oid == 0) return;
    firstSent.store(true);
    data::SendHashText(textdiv::kObjectName, oid, master.Oname());
  });
  return nullptr;
}

}  // namespace ostrel::counter
