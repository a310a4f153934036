// The collector runs on Linux only, so its control socket talks to POSIX
// directly; the agent's own system calls stay under src/platform.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "collector/control_socket.h"

namespace ostrel::collector {
namespace {

using Clock = std::chrono::steady_clock;

Error SysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// Owns one descriptor and closes it on scope exit, which covers the early error returns below. A
// negative value means there is none. Copying is deleted because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> AddressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too, hence >=. On Linux sun_path holds 108 bytes, so 107
  // characters are the longest path; the memcpy below then copies the zero along with the text.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Error("control socket path must have 1 to " + std::to_string(sizeof addr.sun_path - 1) +
                 " characters: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits for `events` on fd until the deadline; "timed out" when it passes.
Error WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Recomputed in each round, so an interrupted poll does not start the full wait again. The
    // cast drops fractions, so less than a millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Error("timed out");
    pollfd p{fd, events, 0};
    // poll takes an int, so a longer wait is cut to 1 << 30 ms. When that slice ends with rc 0 the
    // loop simply measures the time left again.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    // A hang-up or socket error also makes poll return a positive count; the send or recv that
    // follows then reports what happened.
    if (rc > 0) return Error();
    if (rc < 0 && errno != EINTR) return SysError("poll", errno);
  }
}

Error WriteAll(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (Error e = WaitFor(fd, POLLOUT, deadline)) return e;
    // send may take only part of the data, so done moves on by what was accepted. MSG_NOSIGNAL
    // turns a closed peer into an EPIPE error instead of a SIGPIPE, which would end the process by
    // default.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return SysError("write", errno);
    }
  }
  return Error();
}

// One line without its newline (or what came before the end of the stream).
Result<std::string> ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  char buf[4096];
  for (;;) {
    if (Error e = WaitFor(fd, POLLIN, deadline)) return e;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) {
      // An end of stream after some bytes still yields those bytes as the line; only an end with
      // nothing read is an error.
      if (line.empty()) return Error("connection closed without an answer");
      return line;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SysError("read", errno);
    }
    // Whatever follows the newline in the same chunk is dropped, so a connection can carry only
    // one message in each direction.
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    line.append(buf, nl ? static_cast<std::size_t>(nl - buf) : static_cast<std::size_t>(n));
    // Checked after each chunk and before the return, so an overlong line is refused whether or
    // not its newline has come. The buffer can pass the limit by at most one 4096-byte chunk.
    if (line.size() > kMaxControlLine) return Error("message longer than " + std::to_string(kMaxControlLine));
    if (nl) return line;
  }
}

// Whether something answers at the path (a live collector).
bool SomeoneListens(const sockaddr_un& addr) {
  // The probe connects and closes without sending. A live listener of this kind sees an empty
  // stream in ReadLine and drops the client, so the test does not disturb it.
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.Get() < 0) return false;
  return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::string DefaultControlPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/ostrel-collector.sock";
  return "/tmp/ostrel-collector-" + std::to_string(::getuid()) + ".sock";
}

Result<std::unique_ptr<ControlListener>> ControlListener::Start(const std::string& path, Handler handler) {
  auto addr = AddressOf(path);
  if (!addr) return addr.Err();
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return SysError("control socket", errno);

  struct stat st {};
  // lstat looks at the path itself: a symbolic link is refused as not being a socket, even if it
  // points to one.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error("control socket path exists and is not a socket: " + path);
    if (SomeoneListens(*addr)) return Error("control socket is in use by another collector: " + path);
    ::unlink(path.c_str());  // left behind by a collector that ended
  }
  // Created without group or other permissions from the start.
  mode_t old_mask = ::umask(0177);
  // bind creates the socket file, and the mask 0177 leaves 0600 of 0777. The mask belongs to the
  // whole process, so it is changed just around this call.
  int rc = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  // Saved at once, because the calls that follow may overwrite errno before the error is built.
  int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return SysError("control socket " + path, bind_errno);
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.Get(), 8) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return SysError("control socket listen", err);
  }
  // Release passes the descriptor on: from here the listener's destructor closes it, not the local
  // Fd.
  return std::make_unique<ControlListener>(Made{}, fd.Release(), path, std::move(handler));
}

ControlListener::ControlListener(Made, int fd, std::string path, Handler handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
  // Started in the body, once fd_, path_ and handler_ are set, since Serve uses them from its
  // first round.
  thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

ControlListener::~ControlListener() {
  thread_.request_stop();
  // The join must come before the close, or Serve could poll a closed descriptor or one reused for
  // something else. It can last one poll interval plus the client being answered, handler
  // included.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ControlListener::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, 200);  // wake up now and then to notice the stop
    if (rc <= 0) continue;
    Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Get() < 0) continue;
    try {
      Answer(client.Get());
    } catch (...) {
      // One bad client does not end the listener.
    }
  }
}

void ControlListener::Answer(int client) {
  ucred peer{};
  socklen_t len = sizeof peer;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  // The kernel supplies the peer's uid, so the client cannot choose it. This backs up the file
  // mode, and nothing is read from a client that fails here.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    (void)WriteAll(client,
                   R"({"ok":false,"error":"not the collector's user"})"
                   "\n",
                   deadline);
    return;
  }
  auto line = ReadLine(client, deadline);
  if (!line) return;
  nlohmann::json answer;
  auto message = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    answer = {{"ok", false}, {"error", "the message is not JSON"}};
  } else {
    // The handler runs outside the 5-second limit, as a request may wait for its agent up to
    // kMaxRequestTimeout. That is why the write below gets a new deadline instead of the one used
    // for reading.
    answer = handler_(message);
  }
  (void)WriteAll(client, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                 Clock::now() + std::chrono::seconds(5));
}

Result<nlohmann::json> CallControl(const std::string& path, const nlohmann::json& message,
                                   std::chrono::milliseconds timeout) {
  auto addr = AddressOf(path);
  if (!addr) return addr.Err();
  // Talk only to a socket of our own user: another user could have put one
  // at a shared path first.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError("no collector at " + path, errno);
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error("control socket is not a socket of this user: " + path);
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return SysError("control socket", errno);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return SysError("no collector at " + path, errno);
  }
  // One deadline covers both sending and reading, so time spent on the write shortens the wait for
  // the answer. The wait the collector itself spends on an agent has to fit in it.
  auto deadline = Clock::now() + timeout;
  // By default dump throws on text that is not valid UTF-8; replace puts U+FFFD there instead.
  // With no indentation the output has no raw newline, so the one added here is what ends the
  // message.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (Error e = WriteAll(fd.Get(), text, deadline)) return e;
  auto line = ReadLine(fd.Get(), deadline);
  if (!line) return line.Err();
  auto answer = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return Error("the collector's answer is not JSON");
  return answer;
}

}  // namespace ostrel::collector
