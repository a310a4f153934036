// Factory of the server-metric packs (codes 0x30xx) that the reader creates.
#pragma once

#include <cstdint>
#include <memory>

#include "lang/pack/pack.h"

namespace ostrel {

// An empty metric pack for a type code, or null for a code it does not make.
// SMTCPPerfPack is not made: the server never receives it through this path.
// SMDownCheckPack comes with ver 1.
std::unique_ptr<Pack> CreateMetricPack(std::int16_t code);

// As CreateMetricPack, and also the packs that only the agent sends
// (SMTCPPerfPack), so that a collector can decode everything the agent writes.
std::unique_ptr<Pack> CreateAnyMetricPack(std::int16_t code);

}  // namespace ostrel
