// The commands of the control requests that the handler answers itself. Each reads the
// request's values from the pack and adds its result values to it; the handler sends the
// pack back as the reply.
#pragma once

#include "agent/control/config_access.h"
#include "lang/pack/param_pack.h"

namespace ostrel::control {

// The file every agent offers for viewing besides the "webview.allow." keys.
inline constexpr const char* kAgentLogFile = "/var/log/ostrel_infrad.log";
// At most this many bytes of a file are read per request.
inline constexpr std::int64_t kMaxReadLength = 8000;

// 4: every configuration key with its text value.
void AddConfiguration(ParamPack& p, const ConfigAccess& config);
// 14: writes the keys of "config" into the configuration file.
void ChangeConfiguration(const ParamPack& p, const ConfigAccess& config);

// 7: "thread_list" with four empty lists.
void AddThreadList(ParamPack& p);
// 12: "env", every environment variable with its value.
void AddEnvironment(ParamPack& p);
// 13: "gc", heap in use and resident memory before and after free memory is given back.
void ReleaseMemory(ParamPack& p);

// 22: "files", each viewable file with its size.
void AddViewableFiles(ParamPack& p, const ConfigAccess& config);
// 23: "before", "next" and "text" of a window of a viewable file.
void AddFileWindow(ParamPack& p, const ConfigAccess& config);

// 38: writes a heap report into the agent home ("dump") or lists the reports there ("list").
void HandleHeapDump(ParamPack& p, const ConfigAccess& config);

}  // namespace ostrel::control
