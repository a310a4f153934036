// The pauses and limits of the transport. The defaults are the agent's; tests
// shorten them.
#pragma once

#include <chrono>

namespace ostrel::net {

struct Timings {
  using ms = std::chrono::milliseconds;
  // Pause after a failed connection attempt before the next one.
  ms connect_retry{3000};
  // TimeSyncIntervalMillis: pause after a failed first time-synchronisation
  // request; ten of them are the silence a healthy session may show.
  ms time_sync_interval{3000};
  // Spacing of the send task's time-synchronisation requests.
  ms send_time_sync{15000};
  // Spacing of the keep-alive packs.
  ms keep_alive{15000};
  // Deadline of each write, and of each read of the handshake reply.
  ms io_timeout{30000};
  // A connection with nothing received for this long is closed...
  ms liveness_limit{60000};
  // ...by the liveness check that runs this often.
  ms liveness_interval{30000};
  // How long after start, and after a connect, the session counts as healthy.
  ms startup_grace{180000};
  // Polling of WaitForConnection and of the receive task while disconnected.
  ms connection_poll{1000};
  // How long the connection test waits for the time-synchronisation reply.
  ms test_response_wait{3000};
  // Limit of one TCP connect (about what the operating system allows itself).
  ms dial_timeout{120000};
};

}  // namespace ostrel::net
