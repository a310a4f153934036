#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/heap.h"

namespace ostrel::platform {

Result<std::uint64_t> HeapBytesInUse() {
  struct mallinfo2 info = ::mallinfo2();
  // Chunks in use in the arenas plus the ones mapped on their own.
  return static_cast<std::uint64_t>(info.uordblks) + static_cast<std::uint64_t>(info.hblkhd);
}

void ReleaseFreeHeap() { ::malloc_trim(0); }

// glibc otherwise gives threads arenas of their own (up to eight per core), each
// keeping its own free memory.
void UseOneHeapForAllThreads() { ::mallopt(M_ARENA_MAX, 1); }

Error WriteHeapProfile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    ::close(fd);
    return Error();  // opened; the report just cannot be written
  }
  // glibc's own XML report of every arena.
  ::malloc_info(0, out);
  std::fclose(out);
  return Error();
}

}  // namespace ostrel::platform
