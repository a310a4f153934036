/*
 * Turns values into a type code plus body and back. Writing asks the value for its code and lets
 * it write its own body; reading goes the other way, using CreateValue to turn the code into an
 * empty object that then reads its body. Both directions must agree on the code table, and a
 * per-thread switch widens what the reading side accepts.
 */
#include "lang/value/value_io.h"

#include <string>

#include "lang/value/array_values.h"
#include "lang/value/blob_values.h"
#include "lang/value/int_map_value.h"
#include "lang/value/list_value.h"
#include "lang/value/map_value.h"
#include "lang/value/null_value.h"
#include "lang/value/number_values.h"
#include "lang/value/read_limits.h"
#include "lang/value/text_value.h"
#include "util/fault.h"

namespace ostrel {

void WriteValue(DataOutputX& out, const Value* v) {
  if (v == nullptr) v = NULL_VALUE.get();
  out.WriteByte(v->GetValueType());
  v->Write(out);
}

void WriteMapValue(DataOutputX& out, const MapValue& m) { WriteValue(out, &m); }

void WriteListValue(DataOutputX& out, const ListValue& l) { WriteValue(out, &l); }

namespace {
// The agent's reader refuses the 32- and 64-bit integer codes, as the server's
// factory does; the development collector reads them to show the agent's
// replies that carry them.
thread_local bool g_read_fixed_width_integers = false;
}  // namespace

void SetReadsFixedWidthIntegers(bool on) { g_read_fixed_width_integers = on; }

ValuePtr CreateValue(std::uint8_t code) {
  namespace vt = valuetype;
  // Tested ahead of the switch, which has no case for 21 and 22 and so sends them to the default
  // when the flag is off.
  if (g_read_fixed_width_integers) {
    if (code == vt::kInt) return std::make_shared<IntValue>();
    if (code == vt::kLong) return std::make_shared<LongValue>();
  }
  switch (code) {
    case vt::kNull:
      return NULL_VALUE;
    case vt::kBool:
      return std::make_shared<BoolValue>();
    case vt::kDecimal:
      return std::make_shared<DecimalValue>();
    case vt::kFloat:
      return std::make_shared<FloatValue>();
    case vt::kDouble:
      return std::make_shared<DoubleValue>();
    case vt::kText:
      return std::make_shared<TextValue>();
    case vt::kTextHash:
      return std::make_shared<TextHashValue>();
    case vt::kBlob:
      return std::make_shared<BlobValue>();
    case vt::kIp4Addr:
      return std::make_shared<IP4Value>();
    case vt::kList:
      return std::make_shared<ListValue>();
    case vt::kIntArray:
      return std::make_shared<IntArray>();
    case vt::kFloatArray:
      return std::make_shared<FloatArray>();
    case vt::kTextArray:
      return std::make_shared<TextArray>();
    case vt::kLongArray:
      return std::make_shared<LongArray>();
    case vt::kMap:
      return std::make_shared<MapValue>();
    case vt::kIntMap:
      return NewIntMapValue();
    default:
      return nullptr;
  }
}

ValuePtr ReadValue(DataInputX& in) {
  // Held until the body has been read, so a ReadValue call made from inside v->Read counts one
  // level deeper. The destructor gives the level back on return and also when a fault unwinds.
  ValueDepthGuard depth;
  std::uint8_t code = in.ReadByte();
  ValuePtr v = CreateValue(code);
  if (v == nullptr) throw Fault("unknown value : " + std::to_string(code));
  // Code 0 yields the one shared NULL_VALUE, so no body is read into it; a null takes just its
  // code byte from the input. Other codes get a fresh object that this call alone holds while
  // filling it.
  if (code != valuetype::kNull) v->Read(in);
  return v;
}

}  // namespace ostrel
