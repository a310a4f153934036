// The process list the Windows kernel hands out for SystemProcessInformation: a chain of
// records (the 64-bit layout), each followed by its threads, turned into the rows the
// management class Win32_Process gives. Kept apart from the system call so that recorded
// buffers test it on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wmi_classes.h"

namespace ostrel::platform {

// Offsets in one record of the 64-bit layout.
namespace sysproc {
inline constexpr std::size_t kNextEntryOffset = 0;   // ULONG, 0 on the last record
inline constexpr std::size_t kCreateTime = 32;       // 100-ns ticks since 1601
inline constexpr std::size_t kUserTime = 40;         // 100-ns ticks
inline constexpr std::size_t kKernelTime = 48;       // 100-ns ticks
inline constexpr std::size_t kImageNameLength = 56;  // USHORT, bytes
inline constexpr std::size_t kImageNameBuffer = 64;  // pointer into the buffer
inline constexpr std::size_t kProcessId = 80;
inline constexpr std::size_t kParentProcessId = 88;
inline constexpr std::size_t kWorkingSetSize = 144;
inline constexpr std::size_t kReadTransferCount = 232;
inline constexpr std::size_t kWriteTransferCount = 240;
inline constexpr std::size_t kRecordSize = 256;
}  // namespace sysproc

// Milliseconds since 1970 for a time in 100-ns ticks since 1601; nothing for 0 (the
// kernel's idle and system processes have no creation time) or a time before 1970.
std::optional<WmiDateTime> FileTimeToUnixMs(std::uint64_t ticks);

// UTF-16 (little-endian code units) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// The rows of a buffer the kernel filled at address `base` (image names point into it).
// Process 0 (idle) is left out, as the agent's query leaves it out. A record that would
// run past the end of the buffer ends the list; a name outside it is left empty.
// CommandLine and Owner stay empty: the list does not hold them.
std::vector<Win32_Process> ParseSystemProcessRecords(std::span<const std::uint8_t> buffer,
                                                     std::uint64_t base);

}  // namespace ostrel::platform
