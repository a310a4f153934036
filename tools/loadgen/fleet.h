// A fleet of simulated agents: each its own session with the collector (handshake with the
// project key, session cipher, time synchronisation, keep-alives) and its own agent id,
// sending the recorded packs at their tasks' intervals. One thread per agent: it sleeps in
// the read of its connection, which also takes the collector's answers off the socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loadgen/recorded_packs.h"

namespace ostrel::loadgen {

struct FleetOptions {
  std::string host = "127.0.0.1";
  int port = 6600;
  std::string license;  // the project's access key
  int cypher_level = 128;
  int agents = 100;
  std::int32_t first_oid = 100000;  // agent ids first_oid, first_oid + 1, ...
  std::string name_prefix = "sim-";
  int connects_per_second = 200;  // the fleet starts at this pace, not all at once
};

struct FleetCounts {
  std::atomic<std::int64_t> connected{0};  // sessions open now
  std::atomic<std::int64_t> sessions{0};   // handshakes completed
  std::atomic<std::int64_t> packs{0};
  std::atomic<std::int64_t> bytes{0};     // frame bytes written
  std::atomic<std::int64_t> frames_in{0};  // answers read (time sync, ...)
  std::atomic<std::int64_t> failures{0};   // dials, handshakes or writes that failed
};

class Fleet {
 public:
  Fleet(FleetOptions options, std::vector<RecordedPack> packs);
  ~Fleet();  // stops every agent
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Starts the agents at the configured pace (returns at once).
  void Start();
  void Stop();
  const FleetCounts& Counts() const { return counts_; }

 private:
  void RunAgent(int index, std::stop_token token);

  FleetOptions options_;
  std::vector<RecordedPack> packs_;
  FleetCounts counts_;
  std::jthread starter_;
  std::vector<std::jthread> agents_;
};

}  // namespace ostrel::loadgen
