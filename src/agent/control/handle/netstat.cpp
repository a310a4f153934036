/*
 * Turns the platform's text listing of TCP sockets into the two lists sent to the server. NetStat
 * runs as a guarded step and hands the listing function to NetStatFrom, which passes the text to
 * ParseNetStat or, when the listing failed, builds an error reply. Parsing first sorts the rows
 * into listening ports and established connections, and compares the two once the whole listing is
 * read.
 */
#include "agent/control/handle/netstat.h"

#include <set>
#include <vector>

#include "platform/netstat_listing.h"
#include "security/security_master.h"
#include "util/ip_util.h"
#include "util/log.h"
#include "util/safe_for.h"
#include "util/string_util.h"

namespace ostrel::control {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

struct RemoteConn {
  std::string remoteip;
  std::string remoteport;
  std::string localport;
};

// The port right-aligned in two characters: port 5 becomes " 5".
std::string RightAligned2(const std::string& text) {
  // The length is tested first because 2 - size is unsigned and would wrap for a longer port;
  // "443" is returned as it is.
  return text.size() < 2 ? std::string(2 - text.size(), ' ') + text : text;
}

}  // namespace

std::shared_ptr<MapValue> ParseNetStat(std::string_view listing, const std::string& agent_ip) {
  auto map = std::make_shared<MapValue>();
  auto listen = map->NewList("listen");
  auto outer = map->NewList("outer");
  std::set<std::string, std::less<>> listen_ports;
  std::vector<RemoteConn> conns;

  std::size_t line_no = 0;
  std::size_t start = 0;
  // When start equals the size, one last empty line is read and dropped; start is then size + 1
  // and the loop ends.
  while (start <= listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    if (line_no++ < 2) continue;  // the heading
    auto fields = Fields(line);
    if (fields.size() < 3) continue;
    auto local = SplitAt(fields[1], ':');
    if (local.size() < 2) continue;
    const std::string local_port(local[1]);
    if (line.find("LISTEN") != std::string_view::npos) {
      // insert reports true just for a new port, so a port bound on several addresses is listed
      // once.
      if (listen_ports.insert(local_port).second) listen->AddString(agent_ip + ":" + local_port);
    } else if (line.find("ESTABLISH") != std::string_view::npos &&
               line.find("127.0.0.1") == std::string_view::npos) {
      outer->AddString(std::string(fields[2]));
      auto remote = SplitAt(fields[2], ':');
      if (remote.size() >= 2) conns.push_back({std::string(remote[0]), std::string(remote[1]), local_port});
    }
  }

  // Outbound connections (their local port listens nowhere) once more, as address and port.
  std::set<std::string> added;
  // This waits for the end of the listing because a LISTEN row may come after connections to its
  // port. With 80 listening, a connection on local port 80 is passed over, while one from local
  // port 50123 is added.
  for (const auto& c : conns) {
    if (listen_ports.contains(c.localport)) continue;
    std::string text = c.remoteip + ":" + RightAligned2(c.remoteport);
    if (added.insert(text).second) outer->AddString(std::move(text));
  }
  return map;
}

std::shared_ptr<MapValue> NetStatFrom(const std::function<Result<std::string>()>& listing,
                                      const std::string& agent_ip) {
  auto text = listing();
  if (!text) {
    // A failing listing is answered, never a reason to stop the agent.
    log::Error("NetStat", text.Err());
    // Both lists are present though empty, so the reply keeps the shape of a good one, with "err"
    // added.
    auto map = std::make_shared<MapValue>();
    map->NewList("listen");
    map->NewList("outer");
    map->PutString("err", text.Err().Message());
    return map;
  }
  return ParseNetStat(*text, agent_ip);
}

std::shared_ptr<MapValue> NetStat() {
  std::shared_ptr<MapValue> out;
  Safe("control.netstat", [&] {
    out = NetStatFrom(platform::NetstatListing, iputil::ToStringFrInt(secure::GetSecurityMaster().IP.load()));
  });
  return out;
}

}  // namespace ostrel::control
