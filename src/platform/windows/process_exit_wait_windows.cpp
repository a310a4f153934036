#include <windows.h>

#include "platform/parent_process.h"
#include "platform/windows/unique_handle.h"

namespace ostrel::platform {

bool WaitForProcessExit(int pid, std::chrono::milliseconds max) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr) {
    // The parent id a Windows process reads is the one recorded at its creation and never
    // changes, so a parent that cannot be opened (gone before the first look, or none that
    // Windows knows, as under Wine started from a Unix shell) leaves nothing to poll for:
    // the time passes in one sleep instead of a lookup twice a second.
    ::Sleep(static_cast<DWORD>(max.count()));
    return true;
  }
  DWORD r = ::WaitForSingleObject(process.get(), static_cast<DWORD>(max.count()));
  if (r == WAIT_OBJECT_0) {
    // Ended: the id stays the recorded one, so the next look would find the same answer and
    // come back here at once; the rest of the time passes in one sleep.
    ::Sleep(static_cast<DWORD>(max.count()));
  }
  return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT;
}

}  // namespace ostrel::platform
