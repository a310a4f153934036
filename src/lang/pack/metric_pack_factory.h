// Factory of the server-metric packs (codes 0x30xx) that the reader creates.
#pragma once

#include <cstdint>
#include <memory>

#include "lang/pack/pack.h"

namespace ostrel {

// An empty metric pack for a type code, or null for a code it does not make.
std::unique_ptr<Pack> CreateMetricPack(std::int16_t code);

}  // namespace ostrel
