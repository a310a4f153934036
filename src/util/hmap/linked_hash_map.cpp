/*
 * Backs the linked maps' construction checks: bad arguments raise a Fault, which is logged only
 * while debugging.
 */
#include "util/hmap/linked_hash_map.h"

#include "util/log.h"

namespace ostrel {

void CheckMapArguments(int capacity, float load_factor) {
  if (capacity < 0) throw Fault("Capacity Error: " + std::to_string(capacity));
  // Negating the comparison also refuses NaN.
  if (!(load_factor > 0)) throw Fault("Load Count Error: " + PlainText(load_factor));
}

void LogMapConstructionFault(const Fault& fault) {
  if (log::IsDebug()) log::Error("WA822", fault.what());
}

}  // namespace ostrel
