#include <unistd.h>

#include "platform/processor_count.h"

namespace ostrel::platform {

int HostProcessorCount() {
  // From /sys/devices/system/cpu/online: the host's, whatever this process's affinity.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace ostrel::platform
