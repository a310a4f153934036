#include <windows.h>

#include <vector>

#include "platform/process_owner.h"

namespace ostrel::platform {

std::string ProcessOwner(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return "";
  std::string owner;
  HANDLE token = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY, &token) == 1) {
    DWORD len = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::vector<BYTE> buf(len);
    if (len > 0 && ::GetTokenInformation(token, TokenUser, buf.data(), len, &len)) {
      auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
      char name[512], domain[512];
      DWORD name_len = sizeof name, domain_len = sizeof domain;
      SID_NAME_USE use;
      if (::LookupAccountSidA(nullptr, user->User.Sid, name, &name_len, domain, &domain_len, &use))
        owner = std::string(domain) + "\\" + name;
    }
    ::CloseHandle(token);
  }
  ::CloseHandle(process);
  return owner;
}

}  // namespace ostrel::platform
