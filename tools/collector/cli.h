// The subcommands of ostrel-collector, callable without a process of their
// own: each takes the arguments after its name and the two output streams,
// and gives the exit status (0 success, 1 failure, 2 usage). "--help" or "-h"
// among the arguments prints the command's usage to `out` instead.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "util/blocking_queue.h"

namespace ostrel::collector {

using Args = std::vector<std::string>;

// license --pcode N [--key HEX] [--bits 128|192|256]: prints an access key.
int RunLicense(const Args& args, std::ostream& out, std::ostream& err);

// serve --listen HOST:PORT (--license KEY | --license-file FILE) [--cypher-level 0|128|192|256|any]
//       [--out FILE] [--control PATH]: serves until a value (a signal number)
// arrives on `stop`, printing one JSON event per line.
int RunServe(const Args& args, std::ostream& out, std::ostream& err, BlockingQueue<int>& stop);

// request [--control PATH] [--agent N] [--timeout MS] ID [key=value ...]:
// prints the agent's reply as JSON.
int RunRequest(const Args& args, std::ostream& out, std::ostream& err);

// agents [--control PATH]: prints the connected agents as JSON.
int RunAgents(const Args& args, std::ostream& out, std::ostream& err);

// The usage text of every command.
std::string Usage();
// One command's usage with its options (`COMMAND --help`); Usage() for an unknown command.
std::string CommandUsage(const std::string& command);

}  // namespace ostrel::collector
