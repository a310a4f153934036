/*
 * Turns rows of text into typed records. Each FillRow overload names the properties of its class
 * and passes them to small helpers, which look the property up, parse it and assign the field only
 * on success. Nothing is reported when a property is absent or unreadable, and the field is not
 * reset either, so a record should be fresh for each row or it keeps values of the row before.
 * Dates go through ParseWmiDateTime, which does report errors; the date helpers drop them.
 */
#include "platform/wmi_rows.h"

#include <charconv>

namespace ostrel::platform {
namespace {

// Points into the row, so the result is valid only while the row lives unchanged. The map's
// std::less<> allows the lookup by string_view without building a string.
const std::string* Find(const WmiRow& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// Accepts the text only as a whole: "12x", " 12", "+12", an empty text and a value too large for T
// all fail, and so does "-1" for an unsigned T.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  // Parsed into a local so that a prefix such as the 12 of "12x" never reaches out.
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = value;
  return true;
}

void Text(const WmiRow& row, std::string_view name, std::string& out) {
  if (const auto* v = Find(row, name)) out = *v;
}

void OptText(const WmiRow& row, std::string_view name, std::optional<std::string>& out) {
  if (const auto* v = Find(row, name)) out = *v;
}

template <typename T>
void Number(const WmiRow& row, std::string_view name, T& out) {
  if (const auto* v = Find(row, name)) ParseNumber(*v, out);
}

// Assigns only after a full parse, so an unreadable number stays "no value" instead of becoming 0.
template <typename T>
void OptNumber(const WmiRow& row, std::string_view name, std::optional<T>& out) {
  T value{};
  if (const auto* v = Find(row, name); v && ParseNumber(*v, value)) out = value;
}

void Date(const WmiRow& row, std::string_view name, WmiDateTime& out) {
  if (const auto* v = Find(row, name)) {
    if (auto t = ParseWmiDateTime(*v)) out = *t;
  }
}

void OptDate(const WmiRow& row, std::string_view name, std::optional<WmiDateTime>& out) {
  if (const auto* v = Find(row, name)) {
    if (auto t = ParseWmiDateTime(*v)) out = *t;
  }
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // Division truncates towards zero; the 399 makes it round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0; the -3 works in unsigned arithmetic by wrapping round.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to the epoch. For
  // 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Unsigned parsing admits no sign, so each of the n characters must be a digit. pos must lie
// within the text, or substr throws.
bool Digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& out) {
  return ParseNumber(text.substr(pos, n), out);
}

}  // namespace

Result<WmiDateTime> ParseWmiDateTime(std::string_view text) {
  // yyyymmddHHMMSS.mmmmmm+UUU: 25 characters.
  auto bad = [&] {
    return Error("WMI date-time \"" + std::string(text) + "\" is not yyyymmddHHMMSS.mmmmmm+UUU");
  };
  // The length comes first: the indexing and the slices below rely on 25 characters.
  if (text.size() != 25 || text[14] != '.' || (text[21] != '+' && text[21] != '-')) return bad();
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0, offset = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 4, 2, month) || !Digits(text, 6, 2, day) ||
      !Digits(text, 8, 2, hour) || !Digits(text, 10, 2, minute) || !Digits(text, 12, 2, second) ||
      !Digits(text, 15, 6, micros) || !Digits(text, 22, 3, offset))
    return bad();
  // Second 60 is let through for leap seconds and gives the same instant as second 0 of the next
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  std::int64_t local_seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The offset is local time minus UTC, hence subtracted: "20240301120000.500000+060" is 11:00
  // UTC, 1709290800500 ms.
  std::int64_t offset_seconds = static_cast<std::int64_t>(offset) * 60 * (text[21] == '-' ? -1 : 1);
  return (local_seconds - offset_seconds) * 1000 + micros / 1000;
}

void FillRow(const WmiRow& row, Win32_Processor& out) { Text(row, "Name", out.Name); }

void FillRow(const WmiRow& row, Win32_ComputerSystem& out) {
  Number(row, "TotalPhysicalMemory", out.TotalPhysicalMemory);
}

void FillRow(const WmiRow& row, Win32_OperatingSystem& out) {
  Text(row, "Version", out.Version);
  Text(row, "Caption", out.Caption);
  Date(row, "LastBootUpTime", out.LastBootUpTime);
}

void FillRow(const WmiRow& row, Win32_LogicalDisk& out) {
  Text(row, "DeviceID", out.DeviceID);
  Number(row, "FreeSpace", out.FreeSpace);
  Number(row, "Size", out.Size);
  OptText(row, "FileSystem", out.FileSystem);
  OptNumber(row, "BlockSize", out.BlockSize);
  Number(row, "DriveType", out.DriveType);
}

void FillRow(const WmiRow& row, Win32_NetworkAdapterConfiguration& out) {
  Text(row, "Description", out.Description);
  Text(row, "MACAddress", out.MACAddress);
  Number(row, "InterfaceIndex", out.InterfaceIndex);
}

// An unreadable CreationDate stays unset, distinct from the epoch. Owner is left empty, so it has
// to be asked for separately.
void FillRow(const WmiRow& row, Win32_Process& out) {
  Number(row, "ProcessId", out.ProcessId);
  Number(row, "ParentProcessId", out.ParentProcessId);
  OptDate(row, "CreationDate", out.CreationDate);
  Number(row, "UserModeTime", out.UserModeTime);
  Number(row, "KernelModeTime", out.KernelModeTime);
  Number(row, "WorkingSetSize", out.WorkingSetSize);
  Number(row, "WriteTransferCount", out.WriteTransferCount);
  Number(row, "ReadTransferCount", out.ReadTransferCount);
  Text(row, "Name", out.Name);
  Text(row, "CommandLine", out.CommandLine);
}

void FillRow(const WmiRow& row, Win32_PageFileUsage& out) {
  Number(row, "AllocatedBaseSize", out.AllocatedBaseSize);
  Number(row, "CurrentUsage", out.CurrentUsage);
}

void FillRow(const WmiRow& row, Win32_PerfFormattedData_PerfOS_Memory& out) {
  Number(row, "StandbyCacheCoreBytes", out.StandbyCacheCoreBytes);
  Number(row, "StandbyCacheNormalPriorityBytes", out.StandbyCacheNormalPriorityBytes);
  Number(row, "StandbyCacheReserveBytes", out.StandbyCacheReserveBytes);
}

void FillRow(const WmiRow& row, Win32_Service& out) {
  Number(row, "ExitCode", out.ExitCode);
  Text(row, "Name", out.Name);
  Number(row, "ProcessId", out.ProcessId);
  Text(row, "StartMode", out.StartMode);
  Text(row, "State", out.State);
  Text(row, "Status", out.Status);
}

}  // namespace ostrel::platform
