// The local channel between the supervising service process and its child: the child
// connects and writes heartbeats, the supervisor listens and reads them. Linux uses a
// Unix domain socket (mode 0600) in a directory only the agent's user can enter (0700);
// Windows a named pipe that admits only the service's own account and SYSTEM. Either way
// the listener reports the connecting process, which the supervisor checks against its
// child.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel::platform {

// Where the supervisor listens. Linux: $OSTREL_PIPE when set, otherwise
// /run/ostrel/ostrelinfrapipe for root and $XDG_RUNTIME_DIR/ostrel/ostrelinfrapipe (or
// /tmp/ostrel-<uid>/ostrelinfrapipe) for other users. Windows: \\.\pipe\ostrelinfrapipe.
std::string HeartbeatPipePath();

// Connects to the listener at path, waiting at most busy_wait for a busy listener. The
// connection is a byte stream with the same operations as a TCP connection.
Result<std::unique_ptr<TcpConn>> DialHeartbeatPipe(const std::string& path,
                                                   std::chrono::milliseconds busy_wait);

struct HeartbeatPeer {
  std::unique_ptr<TcpConn> Conn;
  int ProcessId = 0;  // the connecting process, as the system reports it
};

class HeartbeatListener {
 public:
  virtual ~HeartbeatListener() = default;
  // Waits for a connection; fails once the listener is closed.
  virtual Result<HeartbeatPeer> Accept() = 0;
  virtual void Close() = 0;
};

// Listens at path (an old listener's leftover is replaced), reachable by this user only.
// Linux: the socket's directory is made with mode 0700 when missing and refused when it
// belongs to another user or others may enter it.
Result<std::unique_ptr<HeartbeatListener>> ListenHeartbeatPipe(const std::string& path);

}  // namespace ostrel::platform
