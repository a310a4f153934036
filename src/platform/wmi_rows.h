// Management-query rows as text, and the filling of the typed class records from them.
// The Windows source turns each property of a row into text (numbers in decimal, 64-bit
// integers arrive from WMI as text already, strings as UTF-8, a null property is left
// out); the filling is plain logic, tested with recorded rows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::platform {

using WmiRow = std::map<std::string, std::string, std::less<>>;

// "yyyymmddHHMMSS.mmmmmmsUUU" (local time, then the offset from UTC in minutes with its
// sign) as milliseconds since the Unix epoch.
Result<WmiDateTime> ParseWmiDateTime(std::string_view text);

// The select list of a class's query ("Name, ProcessId").
template <typename Row>
std::string WmiSelectList() {
  std::string out;
  for (auto f : Row::kFields) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

// A property missing from the row, or text that is not a value of the field's type,
// leaves the field at its default.
void FillRow(const WmiRow& row, Win32_Processor& out);
void FillRow(const WmiRow& row, Win32_ComputerSystem& out);
void FillRow(const WmiRow& row, Win32_OperatingSystem& out);
void FillRow(const WmiRow& row, Win32_LogicalDisk& out);
void FillRow(const WmiRow& row, Win32_NetworkAdapterConfiguration& out);
void FillRow(const WmiRow& row, Win32_Process& out);
void FillRow(const WmiRow& row, Win32_PageFileUsage& out);
void FillRow(const WmiRow& row, Win32_PerfFormattedData_PerfOS_Memory& out);
void FillRow(const WmiRow& row, Win32_Service& out);

}  // namespace ostrel::platform
