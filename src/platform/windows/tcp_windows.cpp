// TCP over Winsock: non-blocking sockets waited on with WSAPoll, so a connect and
// every read and write keep their deadlines.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/tcp.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// WSAStartup once for the process; the library stays loaded until exit.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string SocketMessage(int code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    int len = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "winsock error " + std::to_string(code);
  return out;
}

Error SysError(const std::string& what, int err) { return Error(what + ": " + SocketMessage(err)); }

std::string SockAddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    std::string text = "[";
    text.append(host).append("]:").append(std::to_string(ntohs(a->sin6_port)));
    return text;
  }
  return "";
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

void SetNoDelay(SOCKET s) {
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Waits until s is ready for `events` or the deadline passes. The wait is sliced so that
// a Close() from another thread is noticed even where shutting the socket down does not
// wake WSAPoll (Wine).
Error WaitReady(SOCKET s, short events, const Deadline& deadline, const std::atomic<bool>* closed = nullptr) {
  for (;;) {
    if (closed && closed->load()) return Error("use of closed network connection");
    int timeout_ms = 200;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Error("i/o timeout");
      timeout_ms = static_cast<int>(std::min<long long>(left, 200));
    }
    WSAPOLLFD p{s, events, 0};
    int rc = ::WSAPoll(&p, 1, timeout_ms);
    if (rc > 0) return Error();
    if (rc == 0) continue;  // the deadline is checked at the top
    int err = ::WSAGetLastError();
    if (err != WSAEINTR) return SysError("poll", err);
  }
}

// Close() only shuts the socket down (waking a blocked reader or writer); the socket
// itself is released by the destructor, so it is never reused under a working thread.
class WinTcpConn final : public TcpConn {
 public:
  explicit WinTcpConn(SOCKET s) : s_(s) {}
  ~WinTcpConn() override { ::closesocket(s_); }

  Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    if (n == 0) return std::size_t{0};
    int want = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
    for (;;) {
      if (Error e = WaitReady(s_, POLLRDNORM, read_deadline_, &closed_)) return e;
      if (closed_.load()) return Error("use of closed network connection");
      int got = ::recv(s_, reinterpret_cast<char*>(buf), want, 0);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return Error("EOF");
      int err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      if (closed_.load()) return Error("use of closed network connection");
      return SysError("read", err);
    }
  }

  Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    std::size_t done = 0;
    while (done < n) {
      if (Error e = WaitReady(s_, POLLWRNORM, write_deadline_, &closed_)) {
        if (done > 0) return done;
        return e;
      }
      int chunk = static_cast<int>(std::min<std::size_t>(n - done, 1 << 30));
      int put = ::send(s_, reinterpret_cast<const char*>(buf + done), chunk, 0);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      int err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      if (done > 0) return done;
      return SysError("write", err);
    }
    return done;
  }

  void SetReadDeadline(Deadline d) override { read_deadline_ = d; }
  void SetWriteDeadline(Deadline d) override { write_deadline_ = d; }

  void Close() override {
    if (!closed_.exchange(true)) ::shutdown(s_, SD_BOTH);
  }
  bool IsClosed() const override { return closed_.load(); }

  std::string LocalAddress() const override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return SockAddrText(ss);
  }
  std::string RemoteAddress() const override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getpeername(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return SockAddrText(ss);
  }

 private:
  const SOCKET s_;
  std::atomic<bool> closed_{false};
  Deadline read_deadline_;
  Deadline write_deadline_;
};

class WinTcpListener final : public TcpListener {
 public:
  WinTcpListener(SOCKET s, int port) : s_(s), port_(port) {}
  ~WinTcpListener() override { Close(); }

  Result<std::unique_ptr<TcpConn>> Accept() override {
    for (;;) {
      SOCKET s = s_.load();
      if (s == INVALID_SOCKET) return Error("use of closed network connection");
      WSAPOLLFD p{s, POLLRDNORM, 0};
      int rc = ::WSAPoll(&p, 1, 200);  // wake up now and then to notice Close()
      if (rc == 0) continue;
      if (rc < 0) {
        if (s_.load() == INVALID_SOCKET) return Error("use of closed network connection");
        int err = ::WSAGetLastError();
        if (err == WSAEINTR) continue;
        return SysError("accept", err);
      }
      SOCKET c = ::accept(s, nullptr, nullptr);
      if (c != INVALID_SOCKET) {
        // An accepted socket inherits the listener's non-blocking mode.
        SetNonBlocking(c);
        SetNoDelay(c);
        return std::unique_ptr<TcpConn>(std::make_unique<WinTcpConn>(c));
      }
      int err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAECONNRESET) continue;
      if (s_.load() == INVALID_SOCKET) return Error("use of closed network connection");
      return SysError("accept", err);
    }
  }

  void Close() override {
    SOCKET s = s_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
  int Port() const override { return port_; }

 private:
  std::atomic<SOCKET> s_;
  int port_;
};

}  // namespace

Result<std::unique_ptr<TcpConn>> DialTcp(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return SysError("dial tcp " + host + ":" + service, rc);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);

  Error last("dial tcp " + host + ":" + service + ": no address");
  auto deadline = Clock::now() + timeout;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Not inherited by children the agent starts.
    SOCKET s =
        ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = SysError("dial tcp " + host + ":" + service, ::WSAGetLastError());
      continue;
    }
    auto conn = std::make_unique<WinTcpConn>(s);  // owns s from here on
    SetNonBlocking(s);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      int err = ::WSAGetLastError();
      if (err != WSAEWOULDBLOCK) {
        last = SysError("dial tcp " + host + ":" + service, err);
        continue;
      }
    }
    if (Error e = WaitReady(s, POLLWRNORM, deadline)) {
      last = Error("dial tcp " + host + ":" + service + ": " + e.Message());
      continue;
    }
    int err = 0;
    int len = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) {
      last = SysError("dial tcp " + host + ":" + service, err);
      continue;
    }
    SetNoDelay(s);
    return std::unique_ptr<TcpConn>(std::move(conn));
  }
  return last;
}

Result<std::unique_ptr<TcpListener>> ListenTcp(const std::string& host, int port) {
  StartWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SysError("listen", ::WSAGetLastError());
  auto close_socket = [&](Error e) -> Result<std::unique_ptr<TcpListener>> {
    ::closesocket(s);
    return e;
  };
  // Another process may not take over the port while the agent holds it.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (host.empty() || host == "0.0.0.0") {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return close_socket(Error("listen tcp " + host + ": invalid IPv4 address"));
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return close_socket(SysError("listen tcp " + host + ":" + std::to_string(port), ::WSAGetLastError()));
  if (::listen(s, 64) != 0) return close_socket(SysError("listen", ::WSAGetLastError()));
  SetNonBlocking(s);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(std::make_unique<WinTcpListener>(s, ntohs(addr.sin_port)));
}

}  // namespace ostrel::platform
