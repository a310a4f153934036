#include <windows.h>

#include "platform/code_pages.h"

namespace ostrel::platform {

std::uint64_t ReleaseProgramCodePages() {
  auto* base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
  if (base == nullptr) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  std::uint64_t released = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0 || section->Misc.VirtualSize == 0) continue;
    // Unlocking pages that were never locked takes them out of the working set; the call
    // then reports ERROR_NOT_LOCKED, which is the expected outcome here.
    ::VirtualUnlock(base + section->VirtualAddress, section->Misc.VirtualSize);
    released += section->Misc.VirtualSize;
  }
  return released;
}

}  // namespace ostrel::platform
