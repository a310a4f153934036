// The service check: one TagCountPack "windows_service" per installed service, every
// `WinServiceInterval` milliseconds; and StartAll, which starts it with the web check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lang/pack/tag_count_pack.h"
#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::check {

inline constexpr const char* kServiceCategory = "windows_service";

// The pack of one service: tag name; fields startMode, processId, state, status, exitCode.
std::unique_ptr<TagCountPack> MakeServicePack(const platform::Win32_Service& row, std::int64_t now);

struct ServiceCheckEnv {
  std::function<Error(std::vector<platform::Win32_Service>&)> query;  // the typed Win32_Service query
  std::function<void(std::unique_ptr<Pack>)> send;                    // SendHide
  std::function<std::int64_t()> now;
};

// One pass (without the named step): a failed query sends nothing, and its reason is
// logged once (again only when it changes).
void RunServiceCheckPass(ServiceCheckEnv env);

// Unless `sample_type` is "basic", starts the runners of the web check and of this check
// (once; later calls do nothing). Returns whether they are started.
bool StartAll();

}  // namespace ostrel::check
