/*
 * Formats doubles with six decimals, and reads four-byte addresses and prints them in dotted form.
 */
#include <cstdio>

#include "lang/value/blob_values.h"
#include "lang/value/number_values.h"

namespace ostrel {

std::string FormatFixed6(double v) {
  // The largest double in fixed notation has 309 integer digits.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  if (n < 0) return {};
  // snprintf returns the length of the whole text even when it was cut, so the length is capped at
  // 399, the characters buf holds before its terminating zero.
  return std::string(buf,
                     static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

void IP4Value::Read(DataInputX& in) {
  Bytes b = in.ReadBytes(4);
  // Cleared first, so that positions the read does not fill are zero and not left from an earlier
  // value.
  Val = {};
  for (std::size_t i = 0; i < b.size() && i < Val.size(); ++i) Val[i] = b[i];
}

std::string IP4Value::ToString() const {
  return std::to_string(Val[0]) + "." + std::to_string(Val[1]) + "." + std::to_string(Val[2]) + "." +
         std::to_string(Val[3]);
}

}  // namespace ostrel
