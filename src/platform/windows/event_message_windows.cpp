/*
 * Turns an event's id and strings into readable text. Format holds the lock throughout, gets the
 * source's loaded message files from ModulesOf and tries them in their listed order until one has
 * the id. ModulesOf fills its cache on a source's first event, from the registry value that
 * MessageFiles reads and expands.
 */
#include "platform/windows/event_message_windows.h"

#include <cwchar>

#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// Inserts a message may name (%1 .. %99). Those the event lacks are empty, so a message
// that names more than the event carries cannot read past the strings.
constexpr std::size_t kInserts = 99;

std::wstring MessageFiles(const std::string& log, const std::string& source) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + Widen(log) + L"\\" + Widen(source);
  // Read as stored, then expanded here: RegGetValue refuses to expand a value whose type
  // it is also told to accept as REG_EXPAND_SZ.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  // The first call passes no buffer and only learns the size in bytes, terminator included.
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes == 0)
    return L"";
  std::wstring stored(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", flags, nullptr, stored.data(), &bytes) !=
      ERROR_SUCCESS)
    return L"";
  // The count includes the terminator, so the string is cut back to its text below.
  const DWORD needed = ExpandEnvironmentStringsW(stored.c_str(), nullptr, 0);
  if (needed == 0) return L"";
  std::wstring expanded(needed, L'\0');
  if (ExpandEnvironmentStringsW(stored.c_str(), expanded.data(), needed) == 0) return L"";
  expanded.resize(std::wcslen(expanded.c_str()));
  return expanded;
}

}  // namespace

// The caller must hold mutex_. The returned reference stays good after later insertions, because
// map nodes do not move and no entry is erased.
const std::vector<EventMessages::Module>& EventMessages::ModulesOf(const std::string& log,
                                                                   const std::string& source) {
  const std::string key = log + "\\" + source;
  auto it = modules_.find(key);
  if (it != modules_.end()) return it->second;
  std::vector<Module> found;
  const std::wstring files = MessageFiles(log, source);
  // "a.dll;;b.dll" gives a.dll at 0, an empty piece at 6 that is skipped, and b.dll at 7; start
  // then becomes 13, past the size of 12, and the loop ends.
  for (std::size_t start = 0; start <= files.size();) {
    std::size_t end = files.find(L';', start);
    if (end == std::wstring::npos) end = files.size();
    std::wstring file = files.substr(start, end - start);
    start = end + 1;
    if (file.empty()) continue;
    if (HMODULE m = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) found.emplace_back(m);
  }
  // An empty list is kept too, so a source without loadable files costs one registry lookup, not
  // one per event.
  return modules_.emplace(key, std::move(found)).first->second;
}

std::optional<std::string> EventMessages::Format(const std::string& log, const std::string& source, DWORD event_id,
                                                 const std::vector<std::wstring>& strings) {
  std::lock_guard lock(mutex_);
  const auto& modules = ModulesOf(log, source);
  if (modules.empty()) return std::nullopt;
  // The argument array holds one pointer-sized value per insert.
  std::vector<DWORD_PTR> inserts(kInserts, reinterpret_cast<DWORD_PTR>(L""));
  // The inserts only borrow the strings' buffers, which must stay unchanged until FormatMessageW
  // returns. Strings past the 99th are dropped.
  for (std::size_t i = 0; i < strings.size() && i < kInserts; ++i)
    inserts[i] = reinterpret_cast<DWORD_PTR>(strings[i].c_str());
  for (const Module& m : modules) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
    // passed as the buffer, hence the cast and the LocalFree.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, m.get(),
        event_id, 0, reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(inserts.data()));
    if (n == 0 || !text) continue;
    std::string out = Narrow(text, static_cast<int>(n));
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  return std::nullopt;
}

}  // namespace ostrel::platform
