/*
 * Finds out which agents named by the server can be reached and makes them targets of the down
 * check. UpdatePeerListWith starts from the targets already set, greets the listed addresses and
 * adds the peers that give their id. The result then goes out twice, as text through set_values
 * and as a map through set_targets. Peers are greeted one after another, so the waits for silent
 * ones add up.
 */
#include "agent/control/handle/peer_list.h"

#include <charconv>
#include <optional>
#include <vector>

#include "agent/check/hello.h"
#include "io/net_helpers.h"
#include "lang/value/text_value.h"
#include "platform/tcp.h"
#include "security/security_master.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/port_range.h"
#include "util/safe_for.h"
#include "util/string_util.h"

namespace ostrel::control {
namespace {

// A decimal port; 0 when the text is not a number.
int ParsePort(std::string_view text) {
  int port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The number must fill the whole text: "80x" stops before the end and gives 0, and a value too
  // large for int gives 0 through the error code. 70000 is returned as it is and left to
  // IsValidPort.
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return port;
}

// Greets the agent at host:port; its agent id when it answered with its hello.
std::optional<std::int32_t> Greet(const std::string& host, int port, std::chrono::milliseconds timeout) {
  auto conn = platform::DialTcp(host, port, timeout);
  if (!conn) return std::nullopt;
  platform::TcpConn& tcp = **conn;
  // A peer that accepts but never answers must not hold the update.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  tcp.SetReadDeadline(deadline);
  NetReadHelper in(tcp);
  // The first value is not used here, but it must be read to reach the id that follows it.
  auto pcode = in.ReadLong();
  if (!pcode) {
    tcp.Close();
    return std::nullopt;
  }
  auto oid = in.ReadInt();
  if (!oid) {
    tcp.Close();
    return std::nullopt;
  }
  NetWriteHelper(tcp).WriteBytes(check::OwnHello(), timeout);
  tcp.Close();
  return *oid;
}

std::string TargetText(const config::DownCheckTargets& targets) {
  std::string out;
  for (const auto& [key, t] : targets) {
    if (!IsValidPort(t.Port)) continue;
    if (!out.empty()) out += ',';
    out += t.Name + ":" + t.Host + ":" + std::to_string(t.Port);
  }
  return out;
}

}  // namespace

void UpdatePeerListWith(const std::shared_ptr<MapValue>& peers, PeerListOptions options) {
  if (!options.targets) options.targets = [] { return config::GetConfig()->GetDowncheckTarget(); };
  if (!options.set_values) options.set_values = config::SetValues;
  if (!options.set_targets) options.set_targets = config::SetDowncheckTarget;

  const std::string own_id = std::to_string(secure::GetSecurityMaster().OID.load());
  config::DownCheckTargets targets = options.targets();
  if (peers) {
    for (const auto& entry : peers->table) {
      // The agent's own entry is passed over, so it does not become its own target.
      if (entry.key == own_id) continue;
      auto list = std::dynamic_pointer_cast<ListValue>(entry.value);
      if (!list) continue;
      for (int i = 0; i < list->Size(); ++i) {
        const ValuePtr element = list->Get(i);
        const std::string address = element ? element->ToString() : std::string();
        auto parts = SplitAt(address, ':');
        if (parts.size() < 2) continue;
        const std::string host(parts[0]);
        const int port = ParsePort(parts[1]);
        if (!IsValidPort(port)) {
          log::Debug("UpdatePeerList", address, "skipped: the port must be a number from 1 to 65535");
          continue;
        }
        auto peer_id = Greet(host, port, options.timeout);
        if (!peer_id) continue;
        const std::string name = std::to_string(*peer_id);
        // The key joins id, host and port, so a peer greeted twice replaces its entry, while one
        // id at two addresses keeps both.
        targets[name + ":" + host + ":" + std::to_string(port)] = config::DownCheckItem{name, host, port};
      }
    }
  }
  // With no targets, old or new, the settings stay untouched and the down check is not switched
  // on.
  if (targets.empty()) return;
  // TargetText has to read the map before the move below gives it away. A failed write is logged,
  // and set_targets still gets the new targets.
  Error err = options.set_values({{"downcheck.enabled", "true"}, {"downcheck.target", TargetText(targets)}});
  if (err) log::Error("UpdatePeerList", err);
  options.set_targets(std::move(targets));
}

void UpdatePeerList(std::shared_ptr<MapValue> peers) {
  PanicLogger([&] { Safe("control.peerlist", [&] { UpdatePeerListWith(peers, {}); }); });
}

}  // namespace ostrel::control
