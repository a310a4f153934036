// The agent's thread stacks: every other thread of the process is suspended just long
// enough to copy its context, then resumed; only then are the stacks unwound with the x64
// unwind tables (RtlLookupFunctionEntry / RtlVirtualUnwind). A suspended thread may hold
// the heap lock or the loader's function-table lock, which RtlLookupFunctionEntry takes:
// nothing allocates or looks up while one is suspended. A resumed thread's stack moves on
// under the unwind, so every stack address is checked against the stack before it is read:
// a frame may come out stale, the dump never reads outside the stack.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stack_dump.h"

namespace ostrel::platform {
namespace {

constexpr int kMaxFrames = 64;

struct Frames {
  DWORD64 pc[kMaxFrames];
  int depth = 0;
};

// The committed stack above rsp (up to the stack's base): the only memory the unwind reads.
struct StackRange {
  DWORD64 low = 0;
  DWORD64 high = 0;
  bool Holds(DWORD64 rsp) const { return rsp % 8 == 0 && rsp >= low && rsp + 8 <= high; }
};

StackRange StackAbove(DWORD64 rsp) {
  MEMORY_BASIC_INFORMATION info{};
  if (rsp == 0 || ::VirtualQuery(reinterpret_cast<const void*>(rsp), &info, sizeof info) != sizeof info)
    return {};
  const DWORD readable = PAGE_READWRITE | PAGE_READONLY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE;
  if (info.State != MEM_COMMIT || (info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0) return {};
  return {rsp, reinterpret_cast<DWORD64>(info.BaseAddress) + info.RegionSize};
}

void Unwind(CONTEXT ctx, Frames& out) {
  out.depth = 0;
#if defined(_M_X64) || defined(__x86_64__)
  const StackRange stack = StackAbove(ctx.Rsp);
  while (out.depth < kMaxFrames && ctx.Rip && stack.Holds(ctx.Rsp)) {
    out.pc[out.depth++] = ctx.Rip;
    const DWORD64 rsp = ctx.Rsp;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION fn = ::RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
    if (!fn) {
      // A leaf function: the return address is on top of the stack.
      ctx.Rip = *reinterpret_cast<const DWORD64*>(rsp);
      ctx.Rsp += 8;
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, fn, &ctx, &handler_data, &establisher,
                         nullptr);
    }
    if (ctx.Rsp <= rsp) break;  // a stack only unwinds upwards: a stale frame ends the walk
  }
#else
  (void)ctx;
#endif
}

// Copies the context of thread tid; the thread is suspended only for the copy.
bool CopyContext(DWORD tid, CONTEXT& ctx) {
  HANDLE h = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, tid);
  if (!h) return false;
  bool ok = false;
  if (::SuspendThread(h) != static_cast<DWORD>(-1)) {
    ctx.ContextFlags = CONTEXT_FULL;
    ok = ::GetThreadContext(h, &ctx) != 0;
    ::ResumeThread(h);
  }
  ::CloseHandle(h);
  return ok;
}

std::string FrameLine(DWORD64 pc) {
  char addr[32];
  std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(pc));
  std::string function = "??", location = "??";
  HMODULE module = nullptr;
  if (::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(pc), &module) &&
      module) {
    char name[MAX_PATH] = {0};
    if (::GetModuleFileNameA(module, name, sizeof name)) {
      location = name;
      const char* base = std::strrchr(name, '\\');
      char off[64];
      std::snprintf(off, sizeof off, "%s+0x%llx", base ? base + 1 : name,
                    static_cast<unsigned long long>(pc - reinterpret_cast<DWORD64>(module)));
      function = off;
    }
  }
  for (auto* s : {&function, &location})
    for (auto& c : *s)
      if (c == ' ' || c == '\t') c = '_';
  return std::string("#\t") + addr + "\t" + function + "\t" + location;
}

std::mutex g_dump_mutex;

}  // namespace

std::string StackDump() {
  std::lock_guard lock(g_dump_mutex);
  std::vector<DWORD> threads;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    DWORD pid = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snap, &te); more; more = ::Thread32Next(snap, &te))
      if (te.th32OwnerProcessID == pid) threads.push_back(te.th32ThreadID);
    ::CloseHandle(snap);
  }
  DWORD self = ::GetCurrentThreadId();
  // Every context first, each thread suspended only for its copy; then the unwinding.
  std::vector<CONTEXT> contexts(threads.size());
  std::vector<bool> copied(threads.size(), false);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (threads[i] == self) {
      ::RtlCaptureContext(&contexts[i]);
      copied[i] = true;
    } else {
      copied[i] = CopyContext(threads[i], contexts[i]);
    }
  }
  std::map<std::vector<DWORD64>, int> groups;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!copied[i]) continue;
    Frames frames;
    Unwind(contexts[i], frames);
    if (frames.depth > 0) ++groups[std::vector<DWORD64>(frames.pc, frames.pc + frames.depth)];
  }
  std::string out = "thread profile: total " + std::to_string(groups.size()) + "\n";
  for (const auto& [pcs, count] : groups) {
    out += std::to_string(count) + " @";
    for (DWORD64 pc : pcs) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(pc));
      out += buf;
    }
    out += "\n";
    for (DWORD64 pc : pcs) out += FrameLine(pc) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace ostrel::platform
