// Host records named and shaped like the Windows management classes the agent
// reads. Windows fills them from WMI; Linux fills the same fields from procfs,
// sysfs, statvfs and friends, so everything above the platform stays the same.
// Each class's filter (the "where" of its query) is applied by the source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// A WMI date-time, held as milliseconds since the Unix epoch.
using WmiDateTime = std::int64_t;

struct Win32_Processor {
  static constexpr std::string_view kClass = "Win32_Processor";
  static constexpr std::array<std::string_view, 1> kFields = {"Name"};
  std::string Name;
};

struct Win32_ComputerSystem {
  static constexpr std::string_view kClass = "Win32_ComputerSystem";
  static constexpr std::array<std::string_view, 1> kFields = {"TotalPhysicalMemory"};
  std::uint64_t TotalPhysicalMemory = 0;
};

struct Win32_OperatingSystem {
  static constexpr std::string_view kClass = "Win32_OperatingSystem";
  static constexpr std::array<std::string_view, 3> kFields = {"Version", "Caption", "LastBootUpTime"};
  std::string Version;
  std::string Caption;
  WmiDateTime LastBootUpTime = 0;
};

// Local block-device filesystems (DriveType 3) and network filesystems (4) with a size.
struct Win32_LogicalDisk {
  static constexpr std::string_view kClass = "Win32_LogicalDisk";
  static constexpr std::array<std::string_view, 5> kFields = {"DeviceID", "FreeSpace", "Size", "FileSystem",
                                                              "BlockSize"};
  std::string DeviceID;  // the mount point on Linux ("/", "/home")
  std::uint64_t FreeSpace = 0;
  std::uint64_t Size = 0;
  std::optional<std::string> FileSystem;
  std::optional<std::uint64_t> BlockSize;
  // Not a WMI property: the kernel's name of the backing block device ("sda1"),
  // empty for network filesystems; the disk counters are keyed by it.
  std::string BlockDevice;
  std::string MountOptions;
  int DriveType = 3;
};

// Interfaces with an address.
struct Win32_NetworkAdapterConfiguration {
  static constexpr std::string_view kClass = "Win32_NetworkAdapterConfiguration";
  static constexpr std::array<std::string_view, 3> kFields = {"Description", "MACAddress", "InterfaceIndex"};
  std::string Description;  // the interface name on Linux ("eth0")
  std::string MACAddress;   // upper-case colon pairs
  std::uint32_t InterfaceIndex = 0;
  // The adapter's IPv4 addresses (host order), when the reader had them at hand: the
  // native readers do, a management query row does not.
  std::optional<std::vector<std::uint32_t>> IPv4;
};

struct Win32_Process {
  static constexpr std::string_view kClass = "Win32_Process";
  static constexpr std::array<std::string_view, 10> kFields = {
      "ProcessId",     "ParentProcessId",    "CreationDate",      "UserModeTime", "KernelModeTime",
      "WorkingSetSize", "WriteTransferCount", "ReadTransferCount", "Name",         "CommandLine"};
  std::uint32_t ProcessId = 0;
  std::uint32_t ParentProcessId = 0;
  std::optional<WmiDateTime> CreationDate;
  std::uint64_t UserModeTime = 0;    // 100-ns units
  std::uint64_t KernelModeTime = 0;  // 100-ns units
  std::uint64_t WorkingSetSize = 0;  // bytes
  std::uint64_t WriteTransferCount = 0;
  std::uint64_t ReadTransferCount = 0;
  std::string Name;
  std::string CommandLine;
  // Not a WMI property: the owner when the source reads it with the row (Linux: the
  // user name of the real uid); empty means "ask the process owner facility".
  std::string Owner;
};

struct Win32_PageFileUsage {
  static constexpr std::string_view kClass = "Win32_PageFileUsage";
  static constexpr std::array<std::string_view, 2> kFields = {"AllocatedBaseSize", "CurrentUsage"};
  std::uint32_t AllocatedBaseSize = 0;  // MiB
  std::uint32_t CurrentUsage = 0;       // MiB
};

struct Win32_PerfFormattedData_PerfOS_Memory {
  static constexpr std::string_view kClass = "Win32_PerfFormattedData_PerfOS_Memory";
  static constexpr std::array<std::string_view, 3> kFields = {
      "StandbyCacheCoreBytes", "StandbyCacheNormalPriorityBytes", "StandbyCacheReserveBytes"};
  std::uint64_t StandbyCacheCoreBytes = 0;
  std::uint64_t StandbyCacheNormalPriorityBytes = 0;
  std::uint64_t StandbyCacheReserveBytes = 0;
};

struct Win32_Service {
  static constexpr std::string_view kClass = "Win32_Service";
  static constexpr std::array<std::string_view, 6> kFields = {"ExitCode", "Name",  "ProcessId",
                                                              "StartMode", "State", "Status"};
  std::uint32_t ExitCode = 0;
  std::string Name;
  std::uint32_t ProcessId = 0;
  std::string StartMode;
  std::string State;
  std::string Status;
};

// One source per class; each fills every row of its class.
Error QueryRows(std::vector<Win32_Processor>& out);
Error QueryRows(std::vector<Win32_ComputerSystem>& out);
Error QueryRows(std::vector<Win32_OperatingSystem>& out);
Error QueryRows(std::vector<Win32_LogicalDisk>& out);
Error QueryRows(std::vector<Win32_NetworkAdapterConfiguration>& out);
Error QueryRows(std::vector<Win32_Process>& out);
Error QueryRows(std::vector<Win32_PageFileUsage>& out);
Error QueryRows(std::vector<Win32_PerfFormattedData_PerfOS_Memory>& out);
Error QueryRows(std::vector<Win32_Service>& out);

}  // namespace ostrel::platform
