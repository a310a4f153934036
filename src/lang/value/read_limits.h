// The nesting limit of value reads: containers nest values to any depth on the
// wire, so hostile input could otherwise exhaust the stack. A value nested
// deeper than kMaxValueDepth is a fault.
#pragma once

namespace ostrel {

inline constexpr int kMaxValueDepth = 256;

// One level of nesting on this thread; a fault "value nesting too deep : <depth>"
// past the limit.
class ValueDepthGuard {
 public:
  ValueDepthGuard();
  ~ValueDepthGuard();
  ValueDepthGuard(const ValueDepthGuard&) = delete;
  ValueDepthGuard& operator=(const ValueDepthGuard&) = delete;
};

}  // namespace ostrel
