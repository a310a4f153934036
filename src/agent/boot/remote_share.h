// Mounting the remote shares listed under `cifs.mount` at start.
#pragma once

#include <string>
#include <vector>

namespace ostrel::boot {

// The arguments of "net" for one entry ("/y", "use", then its fields), or nothing for an
// entry with fewer than two fields.
std::vector<std::string> NetUseArgs(const std::string& entry);
// The same list as logged: every field after the share path masked.
std::vector<std::string> MaskedNetUseArgs(const std::vector<std::string>& args);

// Runs "net /y use <fields>" for each entry, without a shell; failures are only logged.
void mountRemoteShare();

}  // namespace ostrel::boot
