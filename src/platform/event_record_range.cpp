#include "platform/event_record_range.h"

namespace ostrel::platform {

std::uint32_t NewestRecordOf(std::uint32_t oldest, std::uint32_t count) {
  if (count == 0) return oldest == 0 ? 0 : oldest - 1;
  return oldest + count - 1;  // wraps with the counter
}

RecordAnchor AnchorMark(std::uint32_t after, std::uint32_t oldest, std::uint32_t count) {
  RecordAnchor out;
  out.after = after;
  if (count == 0) {
    // Nothing to read. A mark from before a clear would skip the first records to come.
    if (oldest == 0 && after != 0) {
      out.after = 0;
      out.cleared = true;
    }
    return out;
  }
  // Distance from the oldest record to the one wanted next, as a signed 32-bit step.
  const std::uint32_t next = after + 1;
  const auto step = static_cast<std::int32_t>(next - oldest);
  if (step >= 0 && static_cast<std::uint32_t>(step) <= count) return out;  // inside, or just past the newest
  out.after = oldest - 1;
  if (step < 0) {
    out.lost = static_cast<std::uint32_t>(-static_cast<std::int64_t>(step));
  } else {
    out.cleared = true;
  }
  return out;
}

std::uint32_t RecordsAfter(std::uint32_t after, std::uint32_t newest) {
  const auto step = static_cast<std::int32_t>(newest - after);
  return step > 0 ? static_cast<std::uint32_t>(step) : 0;
}

bool RecordIsAfter(std::uint32_t number, std::uint32_t after) {
  return static_cast<std::int32_t>(number - after) > 0;
}

}  // namespace ostrel::platform
