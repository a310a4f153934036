// Readers of the procfs and /etc texts behind the processor, computer-system and
// operating-system records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::platform::linuxwmi {

// One row per physical package ("physical id") named by its "model name"; a text without
// package ids is one package. Without a "model name" (arm64) the name is the core's
// implementer and part ("ARM Neoverse-N1"), and without those the board's model: the
// cpuinfo's own "Model" line or `board_model` (the device tree's model).
std::vector<Win32_Processor> ParseCpuInfo(std::string_view cpuinfo, std::string_view board_model = {});

// The name of an Arm core from its cpuinfo "CPU implementer" and "CPU part" (hexadecimal);
// empty when the implementer is not a number.
std::string ArmProcessorName(std::string_view implementer, std::string_view part);

// PRETTY_NAME of an os-release text, unquoted; "Linux" when it has none.
std::string OsReleasePrettyName(std::string_view os_release);

// The boot time ("btime" of /proc/stat) in seconds since the Unix epoch.
Result<std::int64_t> ParseBootTime(std::string_view proc_stat);

// MemTotal of /proc/meminfo in bytes.
Result<std::uint64_t> ParseMemTotal(std::string_view meminfo);

// The whole contents of a small system file.
Result<std::string> ReadSystemFile(const std::string& path);

}  // namespace ostrel::platform::linuxwmi
