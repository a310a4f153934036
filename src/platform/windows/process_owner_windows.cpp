#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_owner.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// Account names by SID: a look-up can ask a domain controller, and a slow one would stall
// every process pass. Names of failed look-ups are kept too (empty); the cache is emptied
// when it reaches its bound, so that renamed accounts show in time.
class SidNames {
 public:
  std::string Name(PSID sid) {
    const auto* bytes = static_cast<const char*>(sid);
    std::string key(bytes, ::GetLengthSid(sid));
    {
      std::lock_guard lock(mutex_);
      if (auto it = names_.find(key); it != names_.end()) return it->second;
    }
    std::string name = LookUp(sid);
    std::lock_guard lock(mutex_);
    if (names_.size() >= kMaxNames) names_.clear();
    names_.emplace(std::move(key), name);
    return name;
  }

 private:
  static constexpr std::size_t kMaxNames = 4096;

  static std::string LookUp(PSID sid) {
    DWORD name_len = 0, domain_len = 0;
    SID_NAME_USE use;
    ::LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0) return "";
    std::wstring name(name_len, L'\0'), domain(domain_len + 1, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use))
      return "";
    name.resize(name_len);
    domain.resize(domain_len);
    return Narrow(domain.c_str(), static_cast<int>(domain.size())) + "\\" +
           Narrow(name.c_str(), static_cast<int>(name.size()));
  }

  std::mutex mutex_;
  std::map<std::string, std::string> names_;
};

SidNames& Names() {
  static SidNames names;
  return names;
}

}  // namespace

std::string ProcessOwner(std::uint32_t pid) {
  // The limited right is enough for the token, and protected processes (csrss, lsass
  // running as a protected process, antimalware services) grant nothing more.
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.get()) return "";
  UniqueHandle token;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, token.out())) return "";
  DWORD len = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &len);
  std::vector<BYTE> buf(len);
  if (len == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), len, &len)) return "";
  return Names().Name(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

}  // namespace ostrel::platform
