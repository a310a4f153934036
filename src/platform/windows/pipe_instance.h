// How the heartbeat pipe's ends are opened on Windows, apart so that tests can see the
// flags where Wine does not act on them.
#pragma once

#include <windows.h>

#include <string>

#include "util/result.h"

namespace ostrel::platform {

// The open mode of one instance of the pipe: the first one must be new
// (FILE_FLAG_FIRST_PIPE_INSTANCE), so a name that another process made first is refused.
DWORD PipeInstanceOpenMode(bool first);

// The error when an instance could not be made (code from GetLastError): for the first
// instance of a name that exists already, one that says who may hold it and what to do.
Error PipeInstanceError(const std::string& path, bool first, DWORD code);

// The flags the child opens the pipe with: identification only, so whoever listens may
// learn who connected but never act as that account.
DWORD PipeClientFlags();

}  // namespace ostrel::platform
