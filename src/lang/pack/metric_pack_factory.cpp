#include "lang/pack/metric_pack_factory.h"

namespace ostrel {

std::unique_ptr<Pack> CreateMetricPack(std::int16_t /*code*/) { return nullptr; }

}  // namespace ostrel
