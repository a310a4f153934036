/*
 * Writes the stacks of the process's threads as text, with equal stacks merged into one counted
 * group. StackDump walks /proc/self/task, takes its own stack directly and signals the other
 * threads one at a time; the handler runs on the signalled thread and leaves its frames in a
 * single shared buffer. The handler must be installed before the first signal, and a mutex keeps
 * two dumps from using the buffer at once.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stack_dump.h"

namespace ostrel::platform {
namespace {

constexpr int kMaxFrames = 64;
const int kDumpSignal = SIGRTMIN + 3;

// Filled by the signal handler on the thread being dumped; backtrace() was called once
// beforehand so that it does not load anything inside the handler.
struct Capture {
  void* frames[kMaxFrames];
  // -1 means no answer yet. The handler stores the depth after the frames are written, so a reader
  // that sees 0 or more can read them.
  std::atomic<int> depth{-1};
};
Capture g_capture;

void OnDumpSignal(int) {
  // The handler can interrupt code that is about to check errno, so the value is put back.
  int saved = errno;
  g_capture.depth.store(backtrace(g_capture.frames, kMaxFrames));
  errno = saved;
}

std::once_flag g_setup;
std::mutex g_dump_mutex;

void Setup() {
  void* warm[1];
  backtrace(warm, 1);
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(kDumpSignal, &sa, nullptr);
}

std::vector<void*> CaptureThread(pid_t tid) {
  g_capture.depth.store(-1);
  // Fails when the thread has ended since the directory was read; the empty result leaves it out
  // of the dump.
  if (syscall(SYS_tgkill, getpid(), tid, kDumpSignal) != 0) return {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (g_capture.depth.load() < 0) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int depth = g_capture.depth.load();
  return std::vector<void*>(g_capture.frames, g_capture.frames + depth);
}

// Fields are split by whitespace, so none may hold a space or be empty.
std::string NoSpaces(std::string s) {
  for (auto& c : s)
    if (c == ' ' || c == '\t') c = '_';
  return s.empty() ? "??" : s;
}

std::string FrameLine(void* addr) {
  Dl_info info{};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", addr);
  std::string function = "??", location = "??";
  if (dladdr(addr, &info) != 0) {
    if (info.dli_fname) location = info.dli_fname;
    // Offsets count from the symbol, or from the module's load address when no symbol is known:
    // 0x401136 in a function at 0x401130 ends in "+0x6".
    auto base = reinterpret_cast<char*>(info.dli_saddr ? info.dli_saddr : info.dli_fbase);
    char off[32];
    std::snprintf(off, sizeof off, "+0x%lx",
                  static_cast<unsigned long>(static_cast<char*>(addr) - base));
    function = std::string(info.dli_sname ? info.dli_sname : "") + off;
  }
  return std::string("#\t") + buf + "\t" + NoSpaces(function) + "\t" + NoSpaces(location);
}

}  // namespace

std::string StackDump() {
  std::call_once(g_setup, Setup);
  std::lock_guard lock(g_dump_mutex);
  std::map<std::vector<void*>, int> groups;
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      std::vector<void*> frames;
      if (tid == self) {
        void* buf[kMaxFrames];
        int n = backtrace(buf, kMaxFrames);
        frames.assign(buf, buf + n);
      } else {
        frames = CaptureThread(tid);
      }
      // The whole frame list is the key, so three threads waiting at the same place become one
      // group with count 3.
      if (!frames.empty()) ++groups[frames];
    }
    closedir(dir);
  }
  std::string out = "thread profile: total " + std::to_string(groups.size()) + "\n";
  for (const auto& [frames, count] : groups) {
    out += std::to_string(count) + " @";
    for (void* f : frames) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %p", f);
      out += buf;
    }
    out += "\n";
    for (void* f : frames) out += FrameLine(f) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace ostrel::platform
