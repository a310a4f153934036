// Typed management queries: one shared connection, opened at start when
// `wmi.enabled` is on; each record type names its class and fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::wmi {

using namespace ::ostrel::platform;  // the record types

inline constexpr const char* kDisabledError = "configration wmi.enabled=false";

// Opens the shared connection when `wmi.enabled` is set. Runs first at start.
void InitializeWmi();
bool IsConnected();
// Tests switch the connection on or off directly.
void SetConnectedForTest(bool connected);

// "SELECT f1, f2 FROM Class <where>", or empty without a connection.
template <typename Record>
std::string CreateQuery(std::string_view where) {
  if (!IsConnected()) return "";
  std::string q = "SELECT ";
  for (std::size_t i = 0; i < Record::kFields.size(); ++i) {
    if (i) q += ", ";
    q += Record::kFields[i];
  }
  q += " FROM ";
  q += Record::kClass;
  q += " ";
  q += where;
  return q;
}

// Fills `out` with one record per row. The query text selects the class; the
// class's own filter is applied by its source.
template <typename Record>
Error Query(const std::string& /*text*/, std::vector<Record>& out) {
  out.clear();
  if (!IsConnected()) return Error(kDisabledError);
  return platform::QueryRows(out);
}

}  // namespace ostrel::wmi
