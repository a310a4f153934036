// Where to go on reading a Windows event log whose records may have moved under the
// reader. A log numbers its records with a 32-bit counter that wraps; it holds the range
// oldest .. oldest + count - 1 (mod 2^32). A mark (the last record handled) falls outside
// that range when the log overwrote records the reader had not reached yet, or when the
// log was cleared (numbering starts again at 1); the seek to the record after such a mark
// fails with ERROR_INVALID_PARAMETER for ever. The reader then starts again at the oldest
// record and says what it missed. Plain arithmetic, so it is tested anywhere.
#pragma once

#include <cstdint>

namespace ostrel::platform {

// The newest record of a log holding `count` records from `oldest` on. An empty log (a
// fresh or cleared one answers oldest 0) gives 0, so its first record, numbered 1, is new.
std::uint32_t NewestRecordOf(std::uint32_t oldest, std::uint32_t count);

struct RecordAnchor {
  std::uint32_t after = 0;  // the mark to read after
  std::uint32_t lost = 0;   // records overwritten before they were read
  bool cleared = false;     // the log was cleared or renumbered past the mark: what it holds now is new
};

// The mark to read after, given the caller's mark and the log's range now.
RecordAnchor AnchorMark(std::uint32_t after, std::uint32_t oldest, std::uint32_t count);

// Records after `after` up to and including `newest`, with the counter's wrap.
std::uint32_t RecordsAfter(std::uint32_t after, std::uint32_t newest);

// True when `number` comes after `after` in the counter's order (within half its range).
bool RecordIsAfter(std::uint32_t number, std::uint32_t after);

}  // namespace ostrel::platform
