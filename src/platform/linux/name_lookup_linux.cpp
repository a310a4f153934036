// Name lookups on c-ares, run on the caller's own thread: each lookup has a channel of its
// own, driven with poll until the answer or the deadline; at the deadline the channel is
// destroyed, which ends the lookup there and then. No helper thread is involved, so lookups
// that hang cannot use up a pool that other names need.
#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/name_lookup.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ChannelDeleter {
  void operator()(ares_channel c) const { ::ares_destroy(c); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// Filled by OnAnswer and watched by the loop in LookupHost; status means nothing until done is
// set.
struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

// Runs inside the c-ares calls that LookupHost makes on its own thread, so the Answer needs no
// lock. It must set done on every path, or LookupHost would wait on until its deadline.
void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  // A failed lookup, or one ended by destroying the channel, comes without a result; only its
  // status is kept.
  if (!result) return;
  for (ares_addrinfo_node* n = result->nodes; n; n = n->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (n->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr, text, sizeof text);
    } else if (n->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    // Each address is kept once, in the order of its first appearance.
    if (std::find(answer->addresses.begin(), answer->addresses.end(), text) == answer->addresses.end())
      answer->addresses.emplace_back(text);
  }
  ::ares_freeaddrinfo(result);
}

// An address literal needs no resolver at all.
bool Literal(const std::string& host, std::vector<std::string>& out) {
  in_addr v4;
  in6_addr v6;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    out.push_back(host);
    return true;
  }
  return false;
}

Error LibraryReady() {
  // A static local is initialized once even with several threads calling, so a failed start is
  // remembered and reported to each later lookup too.
  static const int rc = ::ares_library_init(ARES_LIB_INIT_ALL);
  if (rc != ARES_SUCCESS) return Error(std::string("name resolver could not start: ") + ::ares_strerror(rc));
  return Error();
}

// Rounds down and limits to 0 through 2^30 ms, about 12 days, so that a far deadline still fits
// poll's int.
int Millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

}  // namespace

// Literals are answered even where the resolver cannot start. For other names the call blocks
// until OnAnswer has run or the deadline passes, and every return after the channel is made
// destroys it.
Result<std::vector<std::string>> LookupHost(const std::string& host, Clock::time_point deadline,
                                            const LookupOptions& options) {
  std::vector<std::string> literal;
  if (Literal(host, literal)) return literal;
  if (host.empty()) return Error("no host name");
  if (Error e = LibraryReady()) return e;

  ares_options opts{};
  ares_channel raw = nullptr;
  if (int rc = ::ares_init_options(&raw, &opts, 0); rc != ARES_SUCCESS) {
    return Error(std::string("name resolver could not start: ") + ::ares_strerror(rc));
  }
  Answer answer;  // outlives the channel, whose destruction still calls OnAnswer
  Channel channel(raw);
  if (!options.servers.empty()) {
    if (int rc = ::ares_set_servers_ports_csv(raw, options.servers.c_str()); rc != ARES_SUCCESS) {
      return Error("name servers \"" + options.servers + "\": " + ::ares_strerror(rc));
    }
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ::ares_getaddrinfo(raw, host.c_str(), nullptr, &hints, &OnAnswer, &answer);

  // c-ares may answer before ares_getaddrinfo returns, and then the loop is not entered. Each
  // round waits for the resolver's sockets or its next time-out, whichever comes first, and then
  // lets it act.
  while (!answer.done) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ::ares_getsock(raw, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    // The resolver's sockets can change from round to round, so the set is built anew; slots
    // without a bit in the mask hold no socket to wait for.
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (!events) continue;
      fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval most{static_cast<time_t>(Millis(left) / 1000), static_cast<suseconds_t>(Millis(left) % 1000 * 1000)};
    timeval next{};
    const timeval* wait = ::ares_timeout(raw, &most, &next);
    // Microseconds round up: 300 us becomes 1 ms, where 0 would make poll return at once and the
    // loop spin until the time-out is due.
    const int wait_ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
    const int rc = ::poll(fds, n, std::min(wait_ms, Millis(left)));
    // After an interrupted poll the round goes on with no socket ready.
    if (rc < 0 && errno != EINTR) return Error(std::string("name lookup: poll: ") + std::strerror(errno));
    bool any = false;
    for (nfds_t i = 0; i < n && rc > 0; ++i) {
      if (!fds[i].revents) continue;
      any = true;
      // An error or hang-up counts as both readable and writable, so that c-ares touches the
      // socket and finds the failure itself.
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & (POLLOUT | POLLERR | POLLHUP);
      ::ares_process_fd(raw, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Nothing ready: the resolver's own time-outs (resending, the next server) are due.
    if (!any) ::ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // Tested before the status, which still reads ARES_SUCCESS when no answer has come.
  if (!answer.done) return Error("name lookup took longer than the time-out");
  if (answer.status != ARES_SUCCESS) return Error(::ares_strerror(answer.status));
  if (answer.addresses.empty()) return Error("no address");
  return std::move(answer.addresses);
}

}  // namespace ostrel::platform
