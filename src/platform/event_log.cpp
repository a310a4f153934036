#include "platform/event_log.h"

#include <charconv>
#include <string_view>

namespace ostrel::platform {

// The record numbers of a Windows event log outlive the agent: a number is the position.
// A log cleared or overwritten while the agent was down is put back in range by the
// next scan (AnchorMark), which says what was lost.
std::string EventLogSource::SavedPosition(const std::string& /*log*/, std::uint32_t mark) {
  return "record:" + std::to_string(mark);
}

Result<std::uint32_t> EventLogSource::ResumeFrom(const std::string& log, const std::string& position) {
  constexpr std::string_view kPrefix = "record:";
  std::uint32_t mark = 0;
  const char* begin = position.data() + kPrefix.size();
  const char* end = position.data() + position.size();
  if (position.compare(0, kPrefix.size(), kPrefix) != 0 || begin == end)
    return Error("event log " + log + ": the saved position \"" + position + "\" is no record number");
  auto [at, ec] = std::from_chars(begin, end, mark);
  if (ec != std::errc() || at != end)
    return Error("event log " + log + ": the saved position \"" + position + "\" is no record number");
  return mark;
}

}  // namespace ostrel::platform
