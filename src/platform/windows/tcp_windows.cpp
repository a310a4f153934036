// TCP over Winsock: overlapped reads and writes and event-selected connects and accepts,
// waited on with WSAWaitForMultipleEvents, so a connect and every read and write keep their
// deadlines and a waiting thread sleeps until something happens.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/address_deadline.h"
#include "platform/name_resolver.h"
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

// Milliseconds left until the deadline for one wait; INFINITE without a deadline.
DWORD WaitMillis(const Deadline& deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));  // INFINITE is all ones
}

bool Passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// A WSA event owned like a handle.
class WsaEvent {
 public:
  WsaEvent() : h_(::WSACreateEvent()) {}
  ~WsaEvent() {
    if (h_ != WSA_INVALID_EVENT) ::WSACloseEvent(h_);
  }
  WsaEvent(const WsaEvent&) = delete;
  WsaEvent& operator=(const WsaEvent&) = delete;
  WSAEVENT get() const { return h_; }

 private:
  WSAEVENT h_;
};

// Reads and writes are overlapped, each with its own event, waited on together with the
// connection's close event: a waiting thread sleeps until its data, its deadline or a
// Close() from another thread, with no wake-ups in between. A read and a write may run at
// the same time on two threads (the receive and the send task).
// Close() shuts the socket down and sets the close event; the socket itself is released by
// the destructor, so it is never reused under a working thread.
class WinTcpConn final : public TcpConn {
 public:
  explicit WinTcpConn(SOCKET s) : s_(s) {}
  ~WinTcpConn() override { ::closesocket(s_); }

  Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    if (n == 0) return std::size_t{0};
    if (Passed(read_deadline_)) return Error("i/o timeout");
    WSABUF b{static_cast<ULONG>(std::min<std::size_t>(n, 1 << 30)), reinterpret_cast<char*>(buf)};
    DWORD got = 0;
    DWORD flags = 0;
    OVERLAPPED ov{};
    ov.hEvent = read_event_.get();
    ::WSAResetEvent(ov.hEvent);
    if (::WSARecv(s_, &b, 1, &got, &flags, &ov, nullptr) != 0) {
      int err = ::WSAGetLastError();
      if (err != WSA_IO_PENDING) {
        if (closed_.load()) return Error("use of closed network connection");
        return SysError("read", err);
      }
      if (Error e = Finish(ov, read_deadline_, got, "read")) return e;
    }
    if (got == 0) return Error("EOF");
    return static_cast<std::size_t>(got);
  }

  Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) override {
    if (closed_.load()) return Error("use of closed network connection");
    std::size_t done = 0;
    while (done < n) {
      if (Passed(write_deadline_)) {
        if (done > 0) return done;
        return Error("i/o timeout");
      }
      WSABUF b{static_cast<ULONG>(std::min<std::size_t>(n - done, 1 << 30)),
               reinterpret_cast<char*>(const_cast<std::uint8_t*>(buf + done))};
      DWORD put = 0;
      OVERLAPPED ov{};
      ov.hEvent = write_event_.get();
      ::WSAResetEvent(ov.hEvent);
      Error e;
      if (::WSASend(s_, &b, 1, &put, 0, &ov, nullptr) != 0) {
        int err = ::WSAGetLastError();
        if (err != WSA_IO_PENDING)
          e = closed_.load() ? Error("use of closed network connection") : SysError("write", err);
        else
          e = Finish(ov, write_deadline_, put, "write");
      }
      done += put;
      if (e) {
        if (done > 0) return done;
        return e;
      }
      if (put == 0) break;  // nothing taken and no error: do not spin
    }
    return done;
  }

  void SetReadDeadline(Deadline d) override { read_deadline_ = d; }
  void SetWriteDeadline(Deadline d) override { write_deadline_ = d; }

  void Close() override {
    if (closed_.exchange(true)) return;
    ::WSASetEvent(close_event_.get());
    ::shutdown(s_, SD_BOTH);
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
  // Waits for the overlapped operation ov until it completes, the deadline passes or the
  // connection is closed; a cut-short operation is cancelled and waited for, so that the
  // buffer and ov are no longer the system's when this returns. `done` gets the bytes moved.
  Error Finish(OVERLAPPED& ov, const Deadline& deadline, DWORD& done, const char* what) {
    WSAEVENT events[2] = {ov.hEvent, close_event_.get()};
    DWORD flags = 0;
    for (;;) {
      DWORD rc = ::WSAWaitForMultipleEvents(2, events, FALSE, WaitMillis(deadline), FALSE);
      if (rc == WSA_WAIT_EVENT_0) {
        if (::WSAGetOverlappedResult(s_, &ov, &done, FALSE, &flags)) return Error();
        int err = ::WSAGetLastError();
        if (closed_.load()) return Error("use of closed network connection");
        return SysError(what, err);
      }
      if (rc == WSA_WAIT_TIMEOUT && !Passed(deadline)) continue;  // a wait cut at 24 days
      break;
    }
    ::CancelIoEx(reinterpret_cast<HANDLE>(s_), &ov);
    if (::WSAGetOverlappedResult(s_, &ov, &done, TRUE, &flags) && done > 0) return Error();  // finished first
    done = 0;
    if (closed_.load()) return Error("use of closed network connection");
    return Error("i/o timeout");
  }

  const SOCKET s_;
  std::atomic<bool> closed_{false};
  WsaEvent read_event_;
  WsaEvent write_event_;
  WsaEvent close_event_;  // manual reset, set by Close()
  Deadline read_deadline_;
  Deadline write_deadline_;
};

// Accept sleeps on the listener's FD_ACCEPT event and the close event.
class WinTcpListener final : public TcpListener {
 public:
  WinTcpListener(SOCKET s, int port) : s_(s), port_(port) {
    ::WSAEventSelect(s, accept_event_.get(), FD_ACCEPT);
  }
  ~WinTcpListener() override { Close(); }

  Result<std::unique_ptr<TcpConn>> Accept() override {
    for (;;) {
      SOCKET s = s_.load();
      if (s == INVALID_SOCKET) return Error("use of closed network connection");
      SOCKET c = ::accept(s, nullptr, nullptr);
      if (c != INVALID_SOCKET) {
        // An accepted socket inherits the listener's event selection and non-blocking mode:
        // it drops the first and keeps the second.
        ::WSAEventSelect(c, nullptr, 0);
        SetNonBlocking(c);
        SetNoDelay(c);
        return std::unique_ptr<TcpConn>(std::make_unique<WinTcpConn>(c));
      }
      int err = ::WSAGetLastError();
      if (s_.load() == INVALID_SOCKET) return Error("use of closed network connection");
      if (err == WSAECONNRESET || err == WSAEINTR) continue;
      if (err != WSAEWOULDBLOCK) return SysError("accept", err);
      // accept's WSAEWOULDBLOCK re-arms FD_ACCEPT: a connection from now on sets the event.
      WSAEVENT events[2] = {accept_event_.get(), close_event_.get()};
      DWORD rc = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
      if (rc == WSA_WAIT_EVENT_0) {
        WSANETWORKEVENTS seen{};
        ::WSAEnumNetworkEvents(s, accept_event_.get(), &seen);  // resets the event
      } else if (rc == WSA_WAIT_FAILED) {
        return SysError("accept", ::WSAGetLastError());
      }
    }
  }

  void Close() override {
    SOCKET s = s_.exchange(INVALID_SOCKET);
    if (s == INVALID_SOCKET) return;
    ::WSASetEvent(close_event_.get());
    ::closesocket(s);
  }
  int Port() const override { return port_; }

 private:
  std::atomic<SOCKET> s_;
  int port_;
  WsaEvent accept_event_;
  WsaEvent close_event_;
};

// Waits for a non-blocking connect on s to finish within the deadline: the connect's
// outcome (FD_CONNECT) sets the event.
// FD_CONNECT carries a refused connect's error on every Windows version; WSAPoll before
// Windows 10 2004 never reports one, so every refused dial would wait out its time-out.
Error WaitConnected(SOCKET s, WSAEVENT connected, const Deadline& deadline) {
  for (;;) {
    DWORD rc = ::WSAWaitForMultipleEvents(1, &connected, FALSE, WaitMillis(deadline), FALSE);
    if (rc == WSA_WAIT_EVENT_0) break;
    if (rc == WSA_WAIT_TIMEOUT) {
      if (Passed(deadline)) return Error("i/o timeout");
      continue;
    }
    return SysError("connect", ::WSAGetLastError());
  }
  WSANETWORKEVENTS seen{};
  if (::WSAEnumNetworkEvents(s, connected, &seen) != 0) return SysError("connect", ::WSAGetLastError());
  if ((seen.lNetworkEvents & FD_CONNECT) && seen.iErrorCode[FD_CONNECT_BIT] != 0)
    return SysError("connect", seen.iErrorCode[FD_CONNECT_BIT]);
  return Error();
}

}  // namespace

Result<std::unique_ptr<TcpConn>> DialTcp(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  StartWinsock();
  std::string service = std::to_string(port);
  // The socket address keeps only 16 bits: a larger number would reach another port.
  if (port < 1 || port > 65535) return Error("dial tcp " + host + ":" + service + ": invalid port");
  // The deadline starts before the name lookup: a resolver that does not answer must not
  // hold the caller past it.
  const auto deadline = Clock::now() + timeout;
  auto resolved = ResolveHost(host, deadline);
  if (!resolved) return Error("dial tcp " + host + ":" + service + ": " + resolved.Err().Message());

  Error last("dial tcp " + host + ":" + service + ": no address");
  const std::size_t count = resolved->size();
  for (std::size_t i = 0; i < count; ++i) {
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (int rc = ::getaddrinfo((*resolved)[i].c_str(), service.c_str(), &numeric, &list); rc != 0) {
      last = SysError("dial tcp " + host + ":" + service, rc);
      continue;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
    addrinfo* ai = list;
    // Each address gets its share of the time left: a refused or silent ::1 still leaves
    // time for 127.0.0.1.
    const auto until = AddressDeadline(Clock::now(), deadline, count - i);
    // Not inherited by children the agent starts.
    SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = SysError("dial tcp " + host + ":" + service, ::WSAGetLastError());
      continue;
    }
    auto conn = std::make_unique<WinTcpConn>(s);  // owns s from here on
    WsaEvent connected;
    ::WSAEventSelect(s, connected.get(), FD_CONNECT);  // also makes s non-blocking
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      int err = ::WSAGetLastError();
      if (err != WSAEWOULDBLOCK) {
        last = SysError("dial tcp " + host + ":" + service, err);
        continue;
      }
      if (Error e = WaitConnected(s, connected.get(), Deadline(until))) {
        last = Error("dial tcp " + host + ":" + service + ": " + e.Message());
        continue;
      }
    }
    ::WSAEventSelect(s, nullptr, 0);  // the connection waits on its own events from here
    SetNonBlocking(s);
    SetNoDelay(s);
    return std::unique_ptr<TcpConn>(std::move(conn));
  }
  return last;
}

Result<std::unique_ptr<TcpListener>> ListenTcp(const std::string& host, int port) {
  StartWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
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
