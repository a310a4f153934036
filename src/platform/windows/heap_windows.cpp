/*
 * Measures and trims the process heap. A single walk under the heap lock adds up busy and free
 * blocks, and both the in-use figure and the text profile are built from those sums.
 */
#include <malloc.h>
#include <windows.h>

#include <string>

#include "platform/heap.h"

namespace ostrel::platform {
namespace {

// The sums are complete only when ok is true; a walk that could not start or stopped early leaves
// it false.
struct HeapSums {
  std::uint64_t busy = 0;
  std::uint64_t free = 0;
  std::uint64_t busy_blocks = 0;
  std::uint64_t free_blocks = 0;
  bool ok = false;
};

HeapSums WalkProcessHeap() {
  HeapSums sums;
  HANDLE heap = ::GetProcessHeap();
  // The lock keeps other threads from allocating or freeing while the walk steps from entry to
  // entry; they wait until HeapUnlock.
  if (heap == nullptr || !::HeapLock(heap)) return sums;
  PROCESS_HEAP_ENTRY entry{};
  // A null lpData tells HeapWalk to start at the first entry.
  entry.lpData = nullptr;
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
      sums.busy += entry.cbData;
      // Region headers and uncommitted ranges are not blocks, so neither branch counts them.
      ++sums.busy_blocks;
    } else if ((entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE)) == 0) {
      sums.free += entry.cbData;
      ++sums.free_blocks;
    }
  }
  // HeapWalk returns false at the end as well as on failure, and only the error code tells them
  // apart. It must be read before HeapUnlock can change it.
  sums.ok = ::GetLastError() == ERROR_NO_MORE_ITEMS;
  ::HeapUnlock(heap);
  return sums;
}

}  // namespace

Result<std::uint64_t> HeapBytesInUse() {
  HeapSums sums = WalkProcessHeap();
  if (!sums.ok) return Error("HeapWalk failed: " + std::to_string(::GetLastError()));
  return sums.busy;
}

void ReleaseFreeHeap() {
  ::_heapmin();
  ::HeapCompact(::GetProcessHeap(), 0);
}

// The process heap is already one heap for every thread.
void UseOneHeapForAllThreads() {}

Error WriteHeapProfile(const std::string& path) {
  // Opened before the walk, so a bad path fails without the heap being locked.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error("open " + path + ": error " + std::to_string(::GetLastError()));
  }
  HeapSums sums = WalkProcessHeap();
  std::string text = "process heap\nbusy bytes " + std::to_string(sums.busy) + " in " +
                     std::to_string(sums.busy_blocks) + " blocks\nfree bytes " + std::to_string(sums.free) +
                     " in " + std::to_string(sums.free_blocks) + " blocks\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return Error();
}

}  // namespace ostrel::platform
