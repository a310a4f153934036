/*
 * Records the calling thread's return addresses and later writes them as text, one line a frame.
 * Each line gives the module's path and the offset from its load address, which stays the same
 * when the module loads elsewhere. Modules are looked up only when the text is made, so they must
 * still be loaded then.
 */
#include <windows.h>

#include <cstdio>

#include "platform/backtrace.h"

namespace ostrel::platform {

// Not inlined, so that the extra 1 added to skip drops exactly this function's own frame.
__declspec(noinline) std::vector<void*> CaptureStack(int skip, int max_frames) {
  if (skip < 0) skip = 0;
  if (max_frames <= 0) return {};
  if (max_frames > 62) max_frames = 62;  // the limit of CaptureStackBackTrace
  std::vector<void*> frames(static_cast<std::size_t>(max_frames));
  USHORT n = ::CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max_frames),
                                     frames.data(), nullptr);
  frames.resize(n);
  return frames;
}

std::string DescribeStack(const std::vector<void*>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    char line[64];
    // Stays null for an address in no module; the line then shows "?" and offset 0.
    HMODULE module = nullptr;
    ::GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(frames[i]), &module);
    char name[MAX_PATH] = "?";
    if (module) ::GetModuleFileNameA(module, name, sizeof name);
    auto offset = static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                  reinterpret_cast<const char*>(module));
    std::snprintf(line, sizeof line, "#%zu ", i);
    out += line;
    // Appended directly because a path can be longer than line.
    out += name;
    std::snprintf(line, sizeof line, "(+0x%llx) [%p]\n", module ? offset : 0ULL, frames[i]);
    out += line;
  }
  return out;
}

}  // namespace ostrel::platform
