// The process rows of a procfs tree (the host's is "/proc").
#pragma once

#include <string>
#include <vector>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::platform::procfs {

// One row per process directory under root; a process that ends while it is being read
// (its stat, status or cmdline gone) is left out.
Error ReadProcessTable(const std::string& root, std::vector<Win32_Process>& out);

}  // namespace ostrel::platform::procfs
