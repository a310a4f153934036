// Feeds bytes to ReadValue. A read either faults or gives a value whose written
// form reads back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "io/data_input.h"
#include "io/data_output.h"
#include "lang/value/value_io.h"
#include "util/fault.h"

// A few input bytes may legitimately claim a blob up to the array cap (zero-filled);
// keep ASan's quarantine of freed memory small so that such inputs do not add
// up past the RSS limit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// Written forms larger than this are not read back again (time and memory).
constexpr std::size_t kMaxRoundTrip = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  DataInputX in(data, size);
  ValuePtr v;
  try {
    v = ReadValue(in);
  } catch (const Fault&) {
    return 0;
  }
  (void)v->ToString();
  DataOutputX out;
  WriteValue(out, v);
  if (out.Buffer().size() > kMaxRoundTrip) return 0;
  DataInputX again(out.Buffer());
  ValuePtr back = ReadValue(again);  // a value written by us must read back
  DataOutputX out2;
  WriteValue(out2, back);
  if (out2.Buffer() != out.Buffer()) __builtin_trap();
  if (v->CompareTo(back) != 0) __builtin_trap();
  return 0;
}
