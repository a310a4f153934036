// Processes: NtQuerySystemInformation(SystemProcessInformation) once per run, and each
// process's command line from NtQueryInformationProcess (ProcessCommandLineInformation).
// Logical disks: GetLogicalDriveStringsW, GetDriveTypeW, GetDiskFreeSpaceExW, and the file
// system and cluster size of each volume.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <string>

#include "platform/system_process_records.h"
#include "platform/windows/native_rows.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

// The prefix, eight hex digits and terminator take 11 bytes, so the text always fits.
std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

using Handle = UniqueHandle;

// Empty when the process is gone, not ours to read, or the system lacks the call.
std::string CommandLineOf(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.get() == nullptr) return "";
  ULONG size = 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The extra word covers the division's remainder: a size of 1024 gives 129 words, 1032 bytes,
    // so the call may write all of size.
    std::vector<std::uint64_t> words(size / 8 + 1);  // aligned for the UNICODE_STRING head
    ULONG needed = 0;
    NTSTATUS st = ::NtQueryInformationProcess(process.get(), kProcessCommandLineInformation, words.data(),
                                              size, &needed);
    // Only a larger needed size earns another try. Otherwise the same buffer would fail again, so
    // the status falls through to the check below and the result is empty.
    if ((st == kInfoLengthMismatch || st == kBufferTooSmall) && needed > size) {
      size = needed;
      continue;
    }
    if (!NT_SUCCESS(st)) return "";
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(words.data());
    if (text->Buffer == nullptr) return "";
    // Length counts bytes without a terminator, so 20 bytes are 10 characters. Buffer points into
    // words, so the text must be converted before words is destroyed.
    return Narrow(text->Buffer, static_cast<int>(text->Length / sizeof(wchar_t)));
  }
  return "";
}

}  // namespace

// Once the list fits, its records become rows and each process is opened for its command line.
// That happens after the snapshot, so a process that has ended meanwhile keeps its row with an
// empty command line. On error out is left empty.
Error NativeProcessRows(std::vector<Win32_Process>& out) {
  out.clear();
  ULONG size = 256 * 1024;
  // The list grows between the size query and the copy on a busy host: a few tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<std::uint64_t> words(size / 8 + 1);
    ULONG needed = 0;
    NTSTATUS st = ::NtQuerySystemInformation(SystemProcessInformation, words.data(), size, &needed);
    if (st == kInfoLengthMismatch || st == kBufferTooSmall) {
      // The extra 64 KiB leaves room for processes started before the next try: a needed size of
      // 300000 gives 365536.
      size = (needed > size ? needed : size) + 64 * 1024;
      continue;
    }
    if (!NT_SUCCESS(st))
      return Error("NtQuerySystemInformation(SystemProcessInformation) failed with status " + StatusText(st) +
                   ": the process list is not available on this system");
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(words.data()), size);
    // The kernel's records hold absolute pointers into this buffer, so its address is passed along
    // with the bytes.
    out = ParseSystemProcessRecords(bytes, reinterpret_cast<std::uintptr_t>(words.data()));
    for (auto& p : out) p.CommandLine = CommandLineOf(p.ProcessId);
    return Error();
  }
  return Error("NtQuerySystemInformation(SystemProcessInformation): the process list outgrew " +
               std::to_string(size) + " bytes five times; the next run tries again");
}

Error NativeLogicalDiskRows(std::vector<Win32_LogicalDisk>& out) {
  out.clear();
  wchar_t drives[512];
  DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)) - 1, drives);
  // When the buffer is too small the call returns the length it needs instead of failing with 0,
  // so a count of 512 or more means drives holds no usable list.
  if (n == 0 || n >= std::size(drives))
    return Error("GetLogicalDriveStringsW failed: " + SystemMessage(::GetLastError()));
  // "C:\\\0D:\\\0\0"
  for (const wchar_t* root = drives; *root != L'\0'; root += std::wcslen(root) + 1) {
    const UINT type = ::GetDriveTypeW(root);
    if (type != DRIVE_FIXED && type != DRIVE_REMOTE) continue;
    ULARGE_INTEGER available{}, total{}, free{};
    // A drive that does not answer, such as a disconnected share, is left out without failing the
    // whole listing.
    if (!::GetDiskFreeSpaceExW(root, &available, &total, &free) || total.QuadPart == 0) continue;
    Win32_LogicalDisk d;
    d.DeviceID = Narrow(root);
    if (!d.DeviceID.empty() && d.DeviceID.back() == '\\') d.DeviceID.pop_back();  // "C:"
    d.Size = total.QuadPart;
    // This is the volume's total free space; available can be lower where the account has a disk
    // quota.
    d.FreeSpace = free.QuadPart;
    d.DriveType = type == DRIVE_FIXED ? 3 : 4;
    wchar_t fs[MAX_PATH + 1] = {0};
    if (::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1))
      d.FileSystem = Narrow(fs);
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    // A failure here or in the file system query still keeps the row. With 8 sectors of 512 bytes
    // the cluster size is 4096.
    if (::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
      d.BlockSize = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
    out.push_back(std::move(d));
  }
  return Error();
}

}  // namespace ostrel::platform
