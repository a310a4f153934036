/*
 * Keeps a per-thread count of living guards, so reads on one thread do not use up another's
 * levels.
 */
#include "lang/value/read_limits.h"

#include <string>

#include "util/fault.h"

namespace ostrel {
namespace {
thread_local int t_depth = 0;
}  // namespace

ValueDepthGuard::ValueDepthGuard() {
  // Checked before the increment because a throwing constructor gets no destructor call: with 256
  // levels open, the 257th throws and the count stays 256.
  if (t_depth >= kMaxValueDepth) throw Fault("value nesting too deep : " + std::to_string(t_depth + 1));
  ++t_depth;
}

ValueDepthGuard::~ValueDepthGuard() { --t_depth; }

}  // namespace ostrel
