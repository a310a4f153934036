#include <windows.h>

#include "platform/host_name.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {

std::string HostName() {
  // The DNS host name as set ("web-frontend-prod01"), in UTF-8; the NetBIOS name would be
  // cut to 15 upper-case characters in the ANSI code page.
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return "";
  name.resize(size);
  return Narrow(name.c_str(), static_cast<int>(name.size()));
}

}  // namespace ostrel::platform
