#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/code_pages.h"

namespace ostrel::platform {
namespace {

struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
};

// Code patched by the dynamic loader (text relocations) lives in private copies that a
// release would throw away: such a program is left alone.
bool HasTextRelocations(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL;
         ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

bool Overlaps(Range a, Range b) { return a.start < b.end && b.start < a.end; }

int ReleaseReadOnlySegments(dl_phdr_info* info, std::size_t, void* released) {
  // The first object listed is the program itself.
  auto& total = *static_cast<std::uint64_t*>(released);
  if (HasTextRelocations(*info)) return 1;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  Range relro{0, 0};
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO)
      relro = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    // Whole pages inside the segment only: a page it shares with a neighbour stays.
    const std::uintptr_t first = info->dlpi_addr + ph.p_vaddr;
    Range r{(first + page - 1) & ~(page - 1), (first + ph.p_memsz) & ~(page - 1)};
    if (r.end <= r.start || Overlaps(r, relro)) continue;
    if (::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0)
      total += r.end - r.start;
  }
  return 1;  // the program only, not the libraries
}

}  // namespace

std::uint64_t ReleaseProgramCodePages() {
  std::uint64_t released = 0;
  ::dl_iterate_phdr(ReleaseReadOnlySegments, &released);
  return released;
}

}  // namespace ostrel::platform
