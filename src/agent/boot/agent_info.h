// The agent's reports about itself: agent information, tags, the performance map and
// the periodic stack dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lang/pack/param_pack.h"
#include "lang/pack/tag_count_pack.h"
#include "lang/value/map_value.h"

namespace ostrel::boot {

// The agent-information pack (Id 2), every key in order; header left to the caller.
std::unique_ptr<ParamPack> BuildAgentInfo(std::int64_t now);
// "agent.tags": the network texts of the detail map (loopback and 0.0.0.0 skipped), the
// configured tags, then "@" + okind when set, joined with ",".
std::string AgentTags(const MapValue* nic_detail, const std::vector<std::string>& tags, const std::string& okind);
// One stack-dump pack per group of the grouped dump text that holds a frame.
std::vector<std::unique_ptr<TagCountPack>> StackDumpPacks(const std::string& dump, std::int32_t oid);

void sendAgentInfo();
void sendAgentInfoAsync();  // never returns
void applyTags();
void sendPerfMap();
void runStackDumpPeriodically();  // never returns

}  // namespace ostrel::boot
