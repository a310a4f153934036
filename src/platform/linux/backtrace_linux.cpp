/*
 * Captures the calling thread's stack as raw addresses and turns such a list into numbered text
 * lines in a separate step. Symbol lookup and demangling happen only in DescribeStack, so a
 * capture that is never printed does not pay for them.
 */
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "platform/backtrace.h"

namespace ostrel::platform {
namespace {

// backtrace_symbols and __cxa_demangle return malloc memory, which must go to free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// backtrace_symbols gives "file(symbol+offset) [address]"; the symbol is demangled when it can be.
std::string Demangled(const std::string& line) {
  // In "app(_Z3foov+0x1c) [0x4011]" open is 3 and plus is 11, so the 7 characters between them
  // become "foo()". In "app(+0x1c)" plus directly follows open, and the line stays as it is.
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, FreeDeleter> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status));
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}

}  // namespace

// Inlining would remove the frame that first counts as this function's own, and a caller's frame
// would be lost.
__attribute__((noinline)) std::vector<void*> CaptureStack(int skip, int max_frames) {
  if (skip < 0) skip = 0;
  if (max_frames <= 0) return {};
  if (max_frames > 256) max_frames = 256;
  // With skip 2 and max_frames 10 it asks for 13 entries and drops the first 3.
  std::vector<void*> frames(static_cast<std::size_t>(max_frames + skip + 1));
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  int first = skip + 1;  // this function's own frame
  if (n <= first) return {};
  return std::vector<void*>(frames.begin() + first, frames.begin() + n);
}

std::string DescribeStack(const std::vector<void*>& frames) {
  if (frames.empty()) return {};
  // One malloc block holds the array and its strings, so a single free releases both. On null the
  // loop prints bare addresses.
  std::unique_ptr<char*, FreeDeleter> symbols(
      ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())));
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    out += '#';
    out += std::to_string(i);
    out += ' ';
    if (symbols) {
      out += Demangled(symbols.get()[i]);
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "[%p]", frames[i]);
      out += addr;
    }
    out += '\n';
  }
  return out;
}

}  // namespace ostrel::platform
