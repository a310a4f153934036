// The text Event Viewer shows for an event: the message of its full event id in one of
// its source's message files (the EventMessageFile value under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>, several separated by
// ';', environment references expanded), with the event's strings inserted. The files
// are loaded as data, never run, once per source, and kept for the life of the reader.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

class EventMessages {
 public:
  // The formatted message (UTF-8, its last line break dropped); nullopt when the source
  // has no message file or none of them holds the event id.
  std::optional<std::string> Format(const std::string& log, const std::string& source, DWORD event_id,
                                    const std::vector<std::wstring>& strings);

 private:
  struct ModuleFree {
    void operator()(HMODULE m) const { FreeLibrary(m); }
  };
  using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;
  const std::vector<Module>& ModulesOf(const std::string& log, const std::string& source);

  std::mutex mutex_;
  std::map<std::string, std::vector<Module>> modules_;  // "log\source" -> its message files
};

}  // namespace ostrel::platform
