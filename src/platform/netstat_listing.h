// The host's IPv4 TCP sockets as the text of "netstat -an -p TCP": heading lines, then one
// line per socket, "  TCP    local:port    remote:port    STATE", with the Windows state
// names (LISTENING, ESTABLISHED, TIME_WAIT, ...).
#pragma once

#include <string>
#include <vector>

#include "platform/tcp_table.h"
#include "util/result.h"

namespace ostrel::platform {

// Windows runs the netstat command; elsewhere the socket table is rendered in its layout.
Result<std::string> NetstatListing();

// The listing text of the rows (the rendering used where there is no netstat command).
std::string RenderNetstatListing(const std::vector<MibTcpRowOwnerPid>& rows);

}  // namespace ostrel::platform
