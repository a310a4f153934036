/*
 * Merges loaded units and installed unit files into one list of services in which loaded units
 * claim their names first, and turns the way a main process ended into an exit code.
 */
#include "platform/linux/service_unit_set.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace ostrel::platform {
namespace {

constexpr std::string_view kSuffix = ".service";

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsService(const std::string& id) { return id.size() > kSuffix.size() && id.ends_with(kSuffix); }

bool IsTemplate(const std::string& id) { return id.ends_with("@" + std::string(kSuffix)); }

}  // namespace

std::vector<ServiceUnitRef> MergeServiceUnits(const std::vector<LoadedUnitRecord>& loaded,
                                              const std::vector<UnitFileRecord>& files) {
  std::vector<ServiceUnitRef> out;
  std::set<std::string> seen;
  std::map<std::string, std::string> file_states;
  for (const auto& f : files) file_states.emplace(BaseName(f.Path), f.State);
  for (const auto& u : loaded) {
    // The insert is tested last, so a "not-found" stub does not claim its name and an installed
    // file of that name can still be added below.
    if (!IsService(u.Id) || u.LoadState == "not-found" || !seen.insert(u.Id).second) continue;
    auto f = file_states.find(u.Id);
    out.push_back(ServiceUnitRef{u.Id, u.Path, f == file_states.end() ? "" : f->second});
  }
  for (const auto& [id, state] : file_states) {
    if (!IsService(id) || IsTemplate(id) || !seen.insert(id).second) continue;
    out.push_back(ServiceUnitRef{id, "", state});
  }
  return out;
}

std::uint32_t ServiceExitCode(std::int32_t exec_main_code, std::int32_t exec_main_status) {
  // Code 1 with status 3 gives 3; code 2 with status 9, a kill, gives 0.
  if (exec_main_code != kMainExited) return 0;
  return static_cast<std::uint32_t>(exec_main_status);
}

}  // namespace ostrel::platform
