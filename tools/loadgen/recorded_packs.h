// The packs a simulated agent sends: recorded from a real agent on this host, which runs
// against a collector inside the recorder. Kept as pack bytes with the frame code they came
// in and their task's interval; every send gives them the simulated agent's project code,
// agent id and time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "util/result.h"

namespace ostrel::loadgen {

struct RecordedPack {
  std::string kind;      // the pack type (and category for tag packs)
  int interval_s = 5;    // 0: sent once at the start of a session (texts behind hashes)
  std::uint8_t code = 1;  // frame code: 0 plain, 1 hide, 2 secure
  Bytes bytes;
};

// Runs the agent executable with a temporary home against a collector on loopback until it
// has sent every periodic pack the agent sends by default (or `limit` passes), and keeps the
// latest of each kind and every text pack.
Result<std::vector<RecordedPack>> RecordFromAgent(const std::string& agent_exe,
                                                  std::chrono::seconds limit = std::chrono::seconds(40));

// A file of recorded packs: a line "ostrel-loadgen packs 2", then per pack a line
// "KIND INTERVAL CODE LENGTH" and LENGTH bytes.
Error SavePacks(const std::string& path, const std::vector<RecordedPack>& packs);
Result<std::vector<RecordedPack>> LoadPacks(const std::string& path);

}  // namespace ostrel::loadgen
