// Writing and reading values with their type code.
#pragma once

#include <cstdint>

#include "lang/value/value.h"

namespace ostrel {

class MapValue;
class ListValue;

// The type code as one byte, then the body. An absent value is written as NullValue.
void WriteValue(DataOutputX& out, const Value* v);
inline void WriteValue(DataOutputX& out, const ValuePtr& v) { WriteValue(out, v.get()); }
// The byte 80 (70) then the body.
void WriteMapValue(DataOutputX& out, const MapValue& m);
void WriteListValue(DataOutputX& out, const ListValue& l);

// One type code and the body it announces. A code outside the table (and the
// codes 21 and 22) is a fault "unknown value : <code>"; so is nesting deeper
// than kMaxValueDepth (read_limits.h).
ValuePtr ReadValue(DataInputX& in);

// An empty value of the type a code names, or null for a code it does not make
// (outside the table, 21 and 22). Code 0 gives the shared NULL_VALUE.
ValuePtr CreateValue(std::uint8_t code);

// Makes CreateValue (and so ReadValue) accept the codes 21 (IntValue) and 22
// (LongValue) as well, on the calling thread; off by default. Only the development
// collector's session threads turn it on.
void SetReadsFixedWidthIntegers(bool on);

}  // namespace ostrel
