/*
 * Walks a chain of kernel records in a byte buffer and copies fields at fixed offsets into rows.
 * Numbers go through Read, which assembles them byte by byte, so neither the buffer's alignment
 * nor the host's byte order matters. Image names are stored as absolute addresses, so they are
 * turned back into buffer offsets with the caller's base and then converted from UTF-16. The
 * functions keep no state between calls.
 */
#include "platform/system_process_records.h"

namespace ostrel::platform {
namespace {

// 134774 days of 86400 seconds, at 10000000 ticks a second.
constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;

// Little-endian: the bytes 34 12 give 0x1234. Nothing is checked here: the caller keeps at + width
// inside b and width at 8 or less.
std::uint64_t Read(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates are not caught here;
// Utf16LeToUtf8 replaces them first.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<WmiDateTime> FileTimeToUnixMs(std::uint64_t ticks) {
  // Must precede the subtraction, which is unsigned and would wrap to a huge time.
  if (ticks < kTicksFrom1601To1970) return std::nullopt;
  return static_cast<WmiDateTime>((ticks - kTicksFrom1601To1970) / 10000);
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  // An odd last byte is dropped: 5 bytes are read as 2 units.
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = static_cast<std::uint32_t>(Read(bytes, i * 2, 2));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = static_cast<std::uint32_t>(Read(bytes, (i + 1) * 2, 2));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // The low half is used up; read again, it would add a stray U+FFFD.
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::vector<Win32_Process> ParseSystemProcessRecords(std::span<const std::uint8_t> buffer,
                                                     std::uint64_t base) {
  using namespace sysproc;
  std::vector<Win32_Process> rows;
  std::size_t at = 0;
  // The first test keeps the unsigned subtraction in the second from wrapping when an offset has
  // led past the end.
  while (at <= buffer.size() && buffer.size() - at >= kRecordSize) {
    auto record = buffer.subspan(at, kRecordSize);
    Win32_Process p;
    p.ProcessId = static_cast<std::uint32_t>(Read(record, kProcessId, 8));
    p.ParentProcessId = static_cast<std::uint32_t>(Read(record, kParentProcessId, 8));
    p.CreationDate = FileTimeToUnixMs(Read(record, kCreateTime, 8));
    p.UserModeTime = Read(record, kUserTime, 8);
    p.KernelModeTime = Read(record, kKernelTime, 8);
    p.WorkingSetSize = Read(record, kWorkingSetSize, 8);
    p.ReadTransferCount = Read(record, kReadTransferCount, 8);
    p.WriteTransferCount = Read(record, kWriteTransferCount, 8);
    const std::uint64_t name_length = Read(record, kImageNameLength, 2);
    const std::uint64_t name_at = Read(record, kImageNameBuffer, 8);
    // Each test guards the next one's subtraction. With base 0x1000 and a 512-byte buffer, a
    // 10-byte name at 0x1100 has offset 256, and the 256 bytes left hold it.
    if (name_at >= base && name_at - base <= buffer.size() && buffer.size() - (name_at - base) >= name_length)
      p.Name = Utf16LeToUtf8(buffer.subspan(static_cast<std::size_t>(name_at - base), name_length));
    // Only the row is dropped; the walk still follows this record's offset to the next.
    if (p.ProcessId != 0) rows.push_back(std::move(p));
    const std::uint64_t next = Read(record, kNextEntryOffset, 4);
    if (next == 0) break;
    // The offset counts from the start of this record, not of the buffer.
    at += static_cast<std::size_t>(next);
  }
  return rows;
}

}  // namespace ostrel::platform
