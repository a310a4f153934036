// Netlink dumps: one request, a multi-part reply read until its end message.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "util/result.h"

namespace ostrel::platform::netlink {

// One data message of a reply: its type and the bytes after its header.
struct Message {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> payload;
};

enum class Part { kMore, kDone };

using OnMessage = std::function<void(const Message&)>;

// Walks the messages of one reply buffer (or several buffers end to end), handing each
// data message to on_message. kDone once the end-of-dump message is seen; the kernel's
// error message, or a header that overruns the bytes, is an error.
Result<Part> WalkReply(std::span<const std::uint8_t> bytes, const OnMessage& on_message);

// A netlink socket of one protocol (NETLINK_SOCK_DIAG, NETLINK_ROUTE), closed on destruction.
class Socket {
 public:
  // Fails where the kernel or a sandbox refuses the protocol.
  static Result<Socket> Open(int protocol);

  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Sends a dump request of the type with the body after the header, then feeds every
  // data message of the reply to on_message until the end of the dump.
  Error Dump(std::uint16_t type, std::span<const std::uint8_t> body, const OnMessage& on_message);

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

}  // namespace ostrel::platform::netlink
