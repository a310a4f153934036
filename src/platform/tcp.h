// TCP client connections and listeners (BSD sockets on Linux, Winsock on Windows).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace ostrel::platform {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class TcpConn {
 public:
  virtual ~TcpConn() = default;
  // Reads at least one byte (at most n). End of stream is the error "EOF".
  virtual Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) = 0;
  // Writes some of the bytes (at least one unless it fails).
  virtual Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) = 0;
  // No deadline (nullopt) blocks without limit.
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
  // "a.b.c.d:port" of either end.
  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // Waits for a connection; fails once the listener is closed.
  virtual Result<std::unique_ptr<TcpConn>> Accept() = 0;
  virtual void Close() = 0;
  virtual int Port() const = 0;
};

// Connects to host:port (IPv4 or IPv6, name or literal) within the time-out.
Result<std::unique_ptr<TcpConn>> DialTcp(const std::string& host, int port,
                                         std::chrono::milliseconds timeout);

// Listens on host:port (IPv4); port 0 picks a free port.
Result<std::unique_ptr<TcpListener>> ListenTcp(const std::string& host, int port);

}  // namespace ostrel::platform
