// The agent's thread stacks: every other thread of the process is suspended, its context
// read and its stack unwound with the x64 unwind tables (RtlLookupFunctionEntry /
// RtlVirtualUnwind), then resumed; nothing is allocated while a thread is suspended, so a
// thread holding the heap lock cannot block the dump.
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

void Unwind(CONTEXT ctx, Frames& out) {
#if defined(_M_X64) || defined(__x86_64__)
  out.depth = 0;
  while (out.depth < kMaxFrames && ctx.Rip) {
    out.pc[out.depth++] = ctx.Rip;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION fn = ::RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
    if (!fn) {
      // A leaf function: the return address is on top of the stack.
      ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
      ctx.Rsp += 8;
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, fn, &ctx, &handler_data, &establisher,
                         nullptr);
    }
  }
#else
  (void)ctx;
  out.depth = 0;
#endif
}

bool CaptureOther(DWORD tid, Frames& out) {
  HANDLE h = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, tid);
  if (!h) return false;
  bool ok = false;
  if (::SuspendThread(h) != static_cast<DWORD>(-1)) {
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_FULL;
    if (::GetThreadContext(h, &ctx)) {
      Unwind(ctx, out);
      ok = out.depth > 0;
    }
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
  std::map<std::vector<DWORD64>, int> groups;
  for (DWORD tid : threads) {
    Frames frames;
    if (tid == self) {
      CONTEXT ctx{};
      ::RtlCaptureContext(&ctx);
      Unwind(ctx, frames);
    } else if (!CaptureOther(tid, frames)) {
      continue;
    }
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
