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
// connection is a byte stream with the same operations as a TCP connection. With a server
// (a process id, not 0) the connection is refused and closed unless that process listens
// there: the child talks only to the supervisor that started it, never to a process that
// made the pipe first. Windows opens the pipe for identification only, so the listening
// process cannot act as this one.
Result<std::unique_ptr<TcpConn>> DialHeartbeatPipe(const std::string& path,
                                                   std::chrono::milliseconds busy_wait, int server = 0);

// The check of the listening process behind DialHeartbeatPipe: none when listener (0 when
// the system could not tell) is the expected server or no server is expected.
Error CheckPipeServer(const std::string& path, int listener, int server);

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

// Held by the one supervisor of a pipe path for as long as it lives.
class SupervisorLock {
 public:
  virtual ~SupervisorLock() = default;
};

// Takes the pipe's supervisor lock (Linux: an flock on "<path>.lock" in the socket's
// private directory, free again when its holder ends however it ends). Fails when another
// live supervisor holds it: a second supervisor must not take over the pipe, or the first
// one's child could never reach its supervisor again.
Result<std::unique_ptr<SupervisorLock>> LockHeartbeatPipe(const std::string& path);

// Listens at path (an old listener's leftover is replaced), reachable by this user only.
// A socket that a live listener still answers on is never replaced. Windows makes the
// pipe's first instance here and fails when the name exists already (another supervisor,
// or a process that made it to catch the child's connection); the listener keeps one
// instance waiting from then on, so the name never goes free while it lives.
// Linux: the socket's directory is made with mode 0700 when missing and refused when it
// belongs to another user or others may enter it.
Result<std::unique_ptr<HeartbeatListener>> ListenHeartbeatPipe(const std::string& path);

}  // namespace ostrel::platform
