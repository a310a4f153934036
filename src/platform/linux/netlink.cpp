/*
 * Sends a dump request over a netlink socket and reads the reply until the kernel marks its end.
 * Socket::Open gives a Socket that owns the descriptor, Dump writes the request and receives one
 * buffer after another, and WalkReply cuts each buffer into messages and tells Dump whether to go
 * on. Messages are handed on as they are read, so a dump that fails midway may already have
 * delivered some.
 */
#include "platform/linux/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::platform::netlink {
namespace {

// Large enough for the kernel's largest dump part (it fills up to 32 KiB per read).
constexpr std::size_t kReadSize = 32 * 1024;

// Rounds up to the 4-byte boundary on which messages start: 18 becomes 20.
std::size_t Align(std::size_t n) {
  return (n + NLMSG_ALIGNTO - 1) & ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);
}

}  // namespace

Result<Part> WalkReply(std::span<const std::uint8_t> bytes, const OnMessage& on_message) {
  while (bytes.size() >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    // Copied out, since the bytes need not be aligned for an nlmsghdr.
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.nlmsg_len < sizeof h || h.nlmsg_len > bytes.size())
      return Error("netlink reply: a message of " + std::to_string(h.nlmsg_len) + " bytes overruns the " +
                   std::to_string(bytes.size()) + " bytes read; the reply is cut short or corrupt");
    auto payload = bytes.subspan(sizeof h, h.nlmsg_len - sizeof h);
    if (h.nlmsg_type == NLMSG_DONE) return Part::kDone;
    if (h.nlmsg_type == NLMSG_ERROR) {
      int err = 0;
      // The kernel sends a negative errno; 0 is an acknowledgement, and the walk goes on.
      if (payload.size() >= sizeof err) std::memcpy(&err, payload.data(), sizeof err);
      if (err != 0 || payload.size() < sizeof err)
        return Error(std::string("netlink request refused by the kernel: ") + std::strerror(-err));
    } else if (h.nlmsg_type >= NLMSG_MIN_TYPE) {
      on_message(Message{h.nlmsg_type, payload});
    }
    // The last message may lack its padding: with 18 bytes left and a length of 18, the step must
    // be 18, not 20.
    bytes = bytes.subspan(std::min(Align(h.nlmsg_len), bytes.size()));
  }
  if (!bytes.empty())
    return Error("netlink reply: " + std::to_string(bytes.size()) + " stray bytes after the last message");
  return Part::kMore;
}

Result<Socket> Socket::Open(int protocol) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd < 0) return Error(std::string("netlink socket: ") + std::strerror(errno));
  return Socket(fd);
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Error Socket::Dump(std::uint16_t type, std::span<const std::uint8_t> body, const OnMessage& on_message) {
  std::vector<std::uint8_t> request(NLMSG_LENGTH(body.size()));
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(request.size());
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  h.nlmsg_seq = ++seq_;
  std::memcpy(request.data(), &h, sizeof h);
  if (!body.empty()) std::memcpy(request.data() + NLMSG_HDRLEN, body.data(), body.size());
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0)
    return Error(std::string("netlink request: ") + std::strerror(errno));
  std::vector<std::uint8_t> buf(kReadSize);
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("netlink reply: ") + std::strerror(errno));
    }
    if (n == 0) return Error("netlink reply: the socket closed before the end of the dump");
    // The payloads given to on_message point into buf, which the next recv overwrites, so a
    // callback must copy what it keeps.
    auto part = WalkReply(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), on_message);
    if (!part) return part.Err();
    if (*part == Part::kDone) return Error();
  }
}

}  // namespace ostrel::platform::netlink
