// Helpers shared by the metric pack tests.
#pragma once

#include <initializer_list>

#include "io/bytes.h"
#include "io/data_input.h"
#include "io/data_output.h"
#include "lang/pack/pack.h"

namespace ostrel::testing {

// Header with Pcode 5, Oid 7, Time 9 and its short-form bytes.
inline void SetTestHeader(Pack& pack) {
  pack.Pcode = 5;
  pack.Oid = 7;
  pack.Time = 9;
}
inline const Bytes kTestHeader = {0x01, 0x05, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class T>
Bytes WriteOf(const T& item) {
  DataOutputX out(16);
  item.Write(out);
  return std::move(out).ToByteArray();
}

template <class T>
T ReadOf(const Bytes& bytes) {
  T item;
  DataInputX in(bytes);
  item.Read(in);
  return item;
}

// A blob holding `body`, as the stream writer frames it.
inline Bytes BlobOf(const Bytes& body) {
  DataOutputX out(16);
  out.WriteBlob(body);
  return std::move(out).ToByteArray();
}

}  // namespace ostrel::testing
