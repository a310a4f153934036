#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/address_deadline.h"
#include "platform/name_resolver.h"
#include "platform/tcp.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error SysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

std::string SockAddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    std::string text = "[";
    text.append(host).append("]:").append(std::to_string(port));
    return text;
  }
  return "";
}

// Waits until fd is ready for `events` or the deadline passes.
Error WaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Error("i/o timeout");
      timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return Error();
    if (rc == 0) return Error("i/o timeout");
    if (errno != EINTR) return SysError("poll", errno);
  }
}

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The socket address of an address literal and port (no lookup).
Result<AddrList> NumericAddress(const std::string& address, const std::string& service) {
  addrinfo numeric{};
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_socktype = SOCK_STREAM;
  numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &numeric, &list); rc != 0)
    return Error(::gai_strerror(rc));
  return AddrList(list, ::freeaddrinfo);
}

// Close() only shuts the socket down, which wakes a read or write blocked on
// it in another thread; the descriptor itself is released by the destructor,
// so it cannot be reused under a thread that is still working on the
// connection.
class LinuxTcpConn final : public TcpConn {
 public:
  explicit LinuxTcpConn(int fd) : fd_(fd) {}
  ~LinuxTcpConn() override { ::close(fd_); }

  Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    if (n == 0) return std::size_t{0};
    for (;;) {
      if (Error e = WaitReady(fd_, POLLIN, read_deadline_)) return e;
      if (closed_.load()) return Error("use of closed network connection");
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return Error("EOF");
      if (errno == EINTR || errno == EAGAIN) continue;
      return SysError("read", errno);
    }
  }

  Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    std::size_t done = 0;
    while (done < n) {
      if (Error e = WaitReady(fd_, POLLOUT, write_deadline_)) {
        if (done > 0) return done;
        return e;
      }
      ssize_t put = ::send(fd_, buf + done, n - done, MSG_NOSIGNAL);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      if (done > 0) return done;
      return SysError("write", errno);
    }
    return done;
  }

  void SetReadDeadline(Deadline d) override { read_deadline_ = d; }
  void SetWriteDeadline(Deadline d) override { write_deadline_ = d; }

  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  bool IsClosed() const override { return closed_.load(); }

  std::string LocalAddress() const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return SockAddrText(ss);
  }
  std::string RemoteAddress() const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return SockAddrText(ss);
  }

 private:
  const int fd_;
  std::atomic<bool> closed_{false};
  Deadline read_deadline_;
  Deadline write_deadline_;
};

// Accept blocks until a connection arrives or Close() is called: Close() shuts the
// listening socket down, which wakes a waiting poll at once (POLLHUP), so an idle
// listener costs no wake-ups. The descriptor itself is closed by the destructor, once
// no thread can still be waiting on it: closing it under a waiting poll could let the
// number be reused by another open.
class LinuxTcpListener final : public TcpListener {
 public:
  LinuxTcpListener(int fd, int port) : fd_(fd), port_(port) {}
  ~LinuxTcpListener() override { ::close(fd_); }

  Result<std::unique_ptr<TcpConn>> Accept() override {
    for (;;) {
      if (closed_.load()) return Error("use of closed network connection");
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, -1);
      if (closed_.load()) return Error("use of closed network connection");
      if (rc < 0) {
        if (errno == EINTR) continue;
        return SysError("accept", errno);
      }
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::unique_ptr<TcpConn>(std::make_unique<LinuxTcpConn>(c));
      }
      // The listening socket is non-blocking: a connection that went away between the
      // poll and the accept gives EAGAIN instead of a blocked accept.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (closed_.load()) return Error("use of closed network connection");
      return SysError("accept", errno);
    }
  }

  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  int Port() const override { return port_; }

 private:
  const int fd_;
  int port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<TcpConn>> DialTcp(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  const std::string service = std::to_string(port);
  // The socket address keeps only 16 bits: a larger number would reach another port.
  if (port < 1 || port > 65535) return Error("dial tcp " + host + ":" + service + ": invalid port");
  // The name lookup counts toward the time-out: a resolver that does not answer must not
  // hold the caller past it.
  const auto deadline = Clock::now() + timeout;
  auto resolved = ResolveHost(host, deadline);
  if (!resolved) return Error("dial tcp " + host + ":" + service + ": " + resolved.Err().Message());

  Error last("dial tcp " + host + ":" + service + ": no address");
  const std::size_t count = resolved->size();
  for (std::size_t i = 0; i < count; ++i) {
    auto numeric = NumericAddress((*resolved)[i], service);
    if (!numeric) {
      last = Error("dial tcp " + host + ":" + service + ": " + numeric.Err().Message());
      continue;
    }
    addrinfo* ai = numeric->get();
    // Each address gets its share of the time left, so one that never answers leaves
    // time for the next.
    const auto until = AddressDeadline(Clock::now(), deadline, count - i);
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = SysError("dial tcp " + host + ":" + service, errno);
      continue;
    }
    auto conn = std::make_unique<LinuxTcpConn>(fd);  // owns fd from here on
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = SysError("dial tcp " + host + ":" + service, errno);
      continue;
    }
    if (Error e = WaitReady(fd, POLLOUT, until)) {
      last = Error("dial tcp " + host + ":" + service + ": " + e.Message());
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = SysError("dial tcp " + host + ":" + service, err);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TcpConn>(std::move(conn));
  }
  return last;
}

Result<std::unique_ptr<TcpListener>> ListenTcp(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SysError("listen", errno);
  auto close_fd = [&](Error e) -> Result<std::unique_ptr<TcpListener>> {
    ::close(fd);
    return e;
  };
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty() || host == "0.0.0.0") {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return close_fd(Error("listen tcp " + host + ": invalid IPv4 address"));
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return close_fd(SysError("listen tcp " + host + ":" + std::to_string(port), errno));
  if (::listen(fd, 64) != 0) return close_fd(SysError("listen", errno));
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(std::make_unique<LinuxTcpListener>(fd, ntohs(addr.sin_port)));
}

}  // namespace ostrel::platform
