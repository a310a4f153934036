/*
 * Makes a security descriptor from the account in the process token and lends it out through
 * SECURITY_ATTRIBUTES. Build must succeed before Attributes is used, since a null descriptor there
 * means Windows' default security. The object owns the descriptor, so it must outlive the
 * attributes it hands out.
 */
#include "platform/windows/owner_only_security.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

Error LastError(const std::string& what) {
  return Error(what + ": error " + std::to_string(::GetLastError()));
}

}  // namespace

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

Error OwnerOnlySecurity::Build() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError("OpenProcessToken");
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first query only reports the size; at least one byte keeps data() non-null if it reported
  // none.
  std::vector<unsigned char> buf(size > 0 ? size : 1);
  BOOL ok = ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return LastError("GetTokenInformation");
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid_text))
    return LastError("ConvertSidToStringSid");
  // Protected DACL: full access for SYSTEM and this account, nothing for anyone else.
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + std::wstring(sid_text) + L")";
  ::LocalFree(sid_text);
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
    return LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  // The old descriptor goes only once its replacement exists, so a failed rebuild keeps it.
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  descriptor_ = made;
  return Error();
}

SECURITY_ATTRIBUTES OwnerOnlySecurity::Attributes(bool inherit) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = descriptor_;
  sa.bInheritHandle = inherit ? TRUE : FALSE;
  return sa;
}

}  // namespace ostrel::platform
