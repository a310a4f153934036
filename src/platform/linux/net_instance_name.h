// The counter instance name of a network interface: the name in lower case, "(" and ")"
// as "[" and "]", and every run of other characters than letters, digits, "[", "]", "-"
// and space as one "_" (the naming the counter library uses for adapters).
#pragma once

#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

std::string NetInstanceName(std::string_view interface_name);

}  // namespace ostrel::platform::procfs
