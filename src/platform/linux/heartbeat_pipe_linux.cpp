/*
 * Carries heartbeats between local processes over Unix stream sockets named by a path. One side
 * locks and listens on the path and accepts peers, noting the process id the kernel gives for
 * them; the other side dials the path and has the listening process checked before it uses the
 * connection. Both ends then hold a PipeConn, which waits in poll under a deadline before it reads
 * or writes. Locking and listening both insist on a private directory around the socket.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/heartbeat_pipe.h"
#include "platform/linux/unique_fd.h"

namespace ostrel::platform {
namespace {

using Steady = std::chrono::steady_clock;

// Reads errno, so nothing that may change it can run in between: callers that also close a
// descriptor build the message first or put errno back.
std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a final zero byte, which the zeroed struct supplies: with the 108
  // bytes Linux gives sun_path, 107 characters pass and 108 are refused.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return Error("invalid pipe path: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Milliseconds until the deadline for poll(): -1 without one, 0 once it has passed.
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count();
  if (left <= 0) return 0;
  // Capped before the cast, since a larger count might not fit poll's int.
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Owns a connected descriptor in blocking mode. Read has no retry for EAGAIN, so a non-blocking
// descriptor must be switched back before it is handed over, as DialHeartbeatPipe does.
class PipeConn final : public TcpConn {
 public:
  PipeConn(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PipeConn() override { Close(); }

  Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) override {
    if (closed_) return Error("use of closed pipe");
    if (n == 0) return std::size_t{0};
    if (Error e = Wait(POLLIN, read_deadline_)) return e;
    for (;;) {
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got > 0) return static_cast<std::size_t>(got);
      // A peer that closed its end yields 0 bytes. Turning that into an error leaves a result of 0
      // to calls that asked for 0 bytes.
      if (got == 0) return Error("EOF");
      if (errno != EINTR) return Error(SysError("read " + path_));
    }
  }

  Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) override {
    if (closed_) return Error("use of closed pipe");
    if (n == 0) return std::size_t{0};
    if (Error e = Wait(POLLOUT, write_deadline_)) return e;
    for (;;) {
      // MSG_DONTWAIT keeps a blocking socket from holding the call past the deadline until all n
      // bytes fit; instead fewer may be taken, and the caller sends the rest. MSG_NOSIGNAL turns a
      // vanished peer into an error where SIGPIPE would end the process.
      ssize_t put = ::send(fd_, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put >= 0) return static_cast<std::size_t>(put);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error e = Wait(POLLOUT, write_deadline_)) return e;
        continue;
      }
      if (errno != EINTR) return Error(SysError("write " + path_));
    }
  }

  void SetReadDeadline(Deadline deadline) override { read_deadline_ = deadline; }
  void SetWriteDeadline(Deadline deadline) override { write_deadline_ = deadline; }

  void Close() override {
    // The exchange lets one caller through, so the descriptor is closed once even when Close is
    // called again by the destructor; a second close could hit a reused number.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  bool IsClosed() const override { return closed_; }
  std::string LocalAddress() const override { return path_; }
  std::string RemoteAddress() const override { return path_; }

 private:
  // Success means only that poll has something to report. A hang-up or socket error counts too,
  // and the recv or send that follows then returns it.
  Error Wait(short events, const Deadline& deadline) {
    for (;;) {
      pollfd p{fd_, events, 0};
      // The timeout is worked out anew each round, so interrupting signals do not stretch the
      // deadline.
      int r = ::poll(&p, 1, PollTimeout(deadline));
      if (r > 0) return Error();
      if (r == 0) return Error("i/o timeout");
      if (errno != EINTR) return Error(SysError("poll " + path_));
    }
  }

  int fd_;
  std::string path_;
  std::atomic<bool> closed_{false};
  // An unset deadline waits without limit.
  Deadline read_deadline_;
  Deadline write_deadline_;
};

class PipeListener final : public HeartbeatListener {
 public:
  PipeListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Close only shuts the socket down; the descriptor number is given back here, so an Accept still
  // running during Close does not meet a reused number.
  ~PipeListener() override {
    Close();
    ::close(fd_);
  }

  Result<HeartbeatPeer> Accept() override {
    for (;;) {
      if (closed_) return Error("use of closed pipe listener");
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return Error(SysError("accept " + path_));
      }
      HeartbeatPeer peer;
      ucred cred{};
      socklen_t len = sizeof(cred);
      // For an accepted socket these are the credentials the peer had when it connected.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        peer.ProcessId = static_cast<int>(cred.pid);
      peer.Conn = std::make_unique<PipeConn>(c, path_);
      return peer;
    }
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes a waiting Accept
    struct stat st {};
    // lstat does not follow links, so a link or another kind of file now at the path is left
    // alone.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  }

 private:
  int fd_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

// The socket's directory is made (mode 0700) when missing; an existing one must be a real
// directory of this user that nobody else can enter, so no other local user can reach,
// replace or squat the socket (a shared /tmp included).
Error PrivateDirectory(const std::string& socket_path) {
  auto slash = socket_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : socket_path.substr(0, slash));
  // Makes one level only: for /run/ostrel/ostrelinfrapipe, /run must already exist. An existing
  // directory is fine here and is judged below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(SysError("listen " + socket_path + ": mkdir " + dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error(SysError("listen " + socket_path + ": " + dir));
  const uid_t uid = ::geteuid();
  // lstat reports a symbolic link as a link, so one is refused even if it leads to a good
  // directory. Any group or other bit fails: 0750 & 077 is 050, while 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    return Error("listen " + socket_path + ": directory " + dir + " must be a directory of user " +
                 std::to_string(uid) + " closed to everyone else (mode 0700): remove it or run chmod 700 " +
                 dir);
  }
  return Error();
}

class FileLock final : public SupervisorLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}

 private:
  // The flock lasts as long as the open file does, so holding this descriptor is holding the lock;
  // the kernel drops it when the process dies.
  UniqueFd fd_;
};

// Whether a listener answers at path now.
bool Answers(const sockaddr_un& addr) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

Result<std::unique_ptr<SupervisorLock>> LockHeartbeatPipe(const std::string& path) {
  if (Error e = PrivateDirectory(path)) return e;
  const std::string lock_path = path + ".lock";
  // The file's existence means nothing, only the flock on it does, so a leftover file blocks
  // nobody. O_NOFOLLOW makes a symbolic link at this path fail the open.
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Error(SysError("lock " + lock_path));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return Error("another supervisor is running on " + path +
                   " (it holds " + lock_path + "): stop it first (systemctl stop ostrel-dazez), "
                   "or give this one a pipe of its own with OSTREL_PIPE");
    return Error(SysError("lock " + lock_path));
  }
  return std::unique_ptr<SupervisorLock>(std::make_unique<FileLock>(fd.release()));
}

// The first match wins: a non-empty OSTREL_PIPE, the root path, the runtime directory, then /tmp,
// which for user 1000 gives /tmp/ostrel-1000/ostrelinfrapipe. The defaults use a subdirectory
// because PrivateDirectory would refuse a shared directory such as /tmp itself.
std::string HeartbeatPipePath() {
  const char* explicit_path = std::getenv("OSTREL_PIPE");
  if (explicit_path && *explicit_path) return explicit_path;
  uid_t uid = ::geteuid();
  if (uid == 0) return "/run/ostrel/ostrelinfrapipe";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/ostrel/ostrelinfrapipe";
  return "/tmp/ostrel-" + std::to_string(uid) + "/ostrelinfrapipe";
}

Result<std::unique_ptr<TcpConn>> DialHeartbeatPipe(const std::string& path,
                                                   std::chrono::milliseconds busy_wait, int server) {
  auto addr = Address(path);
  if (!addr) return addr.Err();
  auto deadline = Steady::now() + busy_wait;
  for (;;) {
    // Non-blocking, so that a full backlog shows as EAGAIN at once and the loop below, not the
    // kernel, decides how long to wait.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error(SysError("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      // The listening process, as the kernel recorded it when the socket began to listen.
      ucred cred{};
      socklen_t len = sizeof(cred);
      // 0 stands for a listener the kernel could not name; CheckPipeServer gets it together with
      // the expected server.
      const int listener = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
      if (Error e = CheckPipeServer(path, listener, server)) {
        ::close(fd);
        return e;
      }
      int flags = ::fcntl(fd, F_GETFL);
      // Back to blocking mode, as PipeConn needs.
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return std::unique_ptr<TcpConn>(std::make_unique<PipeConn>(fd, path));
    }
    int err = errno;
    ::close(fd);
    // EAGAIN: the listener's backlog is full (busy); wait for it up to busy_wait.
    if (err != EAGAIN || Steady::now() >= deadline) {
      // close may have changed errno, and SysError reads it.
      errno = err;
      return Error(SysError("dial " + path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<std::unique_ptr<HeartbeatListener>> ListenHeartbeatPipe(const std::string& path) {
  auto addr = Address(path);
  if (!addr) return addr.Err();
  if (Error e = PrivateDirectory(path)) return e;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only an old socket is replaced, never another kind of file.
    if (!S_ISSOCK(st.st_mode)) return Error("listen " + path + ": exists and is not a socket");
    // A socket file left by a dead process refuses the connection and is removed, because bind
    // fails on a path that exists.
    if (Answers(*addr)) return Error("listen " + path + ": another supervisor listens there");
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(SysError("socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
    Error e(SysError("listen " + path));
    ::close(fd);
    return e;
  }
  // The mode is set before listen, as nobody can connect until then. With 8 connections queued,
  // further dialers get EAGAIN and retry.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    Error e(SysError("listen " + path));
    ::close(fd);
    ::unlink(path.c_str());
    return e;
  }
  return std::unique_ptr<HeartbeatListener>(std::make_unique<PipeListener>(fd, path));
}

}  // namespace ostrel::platform
