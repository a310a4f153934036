// Installed services read from the service control manager.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/service_states.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

struct ScHandleDeleter {
  void operator()(SC_HANDLE h) const { ::CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleDeleter>;

// The texts the management interface gives for the same states.
std::string StateText(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "Stopped";
    case SERVICE_START_PENDING:
      return "Start Pending";
    case SERVICE_STOP_PENDING:
      return "Stop Pending";
    case SERVICE_RUNNING:
      return "Running";
    case SERVICE_CONTINUE_PENDING:
      return "Continue Pending";
    case SERVICE_PAUSE_PENDING:
      return "Pause Pending";
    case SERVICE_PAUSED:
      return "Paused";
    default:
      return "Unknown";
  }
}

std::string StartModeText(DWORD start_type) {
  switch (start_type) {
    case SERVICE_BOOT_START:
      return "Boot";
    case SERVICE_SYSTEM_START:
      return "System";
    case SERVICE_AUTO_START:
      return "Auto";
    case SERVICE_DEMAND_START:
      return "Manual";
    case SERVICE_DISABLED:
      return "Disabled";
    default:
      return "Unknown";
  }
}

// One query into a buffer of the documented largest size (8 KiB), not a size query first:
// every call is a round trip to the service manager.
std::string StartMode(SC_HANDLE manager, const wchar_t* name, std::vector<std::uint8_t>& buf) {
  ScHandle service(::OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (!service) return "Unknown";
  DWORD needed = 0;
  buf.resize(std::max<std::size_t>(buf.size(), 8192));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buf.size()), &needed)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return "Unknown";
    buf.resize(needed);
    config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!::QueryServiceConfigW(service.get(), config, needed, &needed)) return "Unknown";
  }
  return StartModeText(config->dwStartType);
}

// The services' configuration as the service manager keeps it, one subkey per service.
class ServicesKey {
 public:
  ServicesKey() {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &key_) !=
        ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~ServicesKey() {
    if (key_) ::RegCloseKey(key_);
  }
  ServicesKey(const ServicesKey&) = delete;
  ServicesKey& operator=(const ServicesKey&) = delete;

  // The service's "Start" value (the SERVICE_*_START codes), read locally; nullopt when it
  // cannot be read.
  std::optional<DWORD> StartType(const wchar_t* name) const {
    if (!key_) return std::nullopt;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(key_, name, L"Start", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// The start mode is read from the service's registry key, where the service manager stores
// it: QueryServiceConfig costs three round trips to the manager per service (open, query,
// close), every pass, over a few hundred services. The manager is asked only when the value
// cannot be read.
Error ListServiceStates(std::vector<Win32_Service>& out) {
  out.clear();
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT));
  if (!manager) {
    return Error("service states: the service control manager cannot be opened (error " +
                 std::to_string(::GetLastError()) + ")");
  }
  const ServicesKey services;
  // Room for a few hundred services, so a pass usually takes one round trip.
  std::vector<std::uint8_t> buf(64 * 1024);
  std::vector<std::uint8_t> config_buf;
  DWORD needed = 0, count = 0, resume = 0;
  for (;;) {
    BOOL ok = ::EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                      buf.empty() ? nullptr : buf.data(), static_cast<DWORD>(buf.size()),
                                      &needed, &count, &resume, nullptr);
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && err != ERROR_MORE_DATA) {
      out.clear();
      return Error("service states: listing the services failed (error " + std::to_string(err) + ")");
    }
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
    for (DWORD i = 0; i < count && !buf.empty(); ++i) {
      const auto& e = entries[i];
      Win32_Service row;
      row.ExitCode = e.ServiceStatusProcess.dwWin32ExitCode;
      row.Name = Narrow(e.lpServiceName);
      row.ProcessId = e.ServiceStatusProcess.dwProcessId;
      const std::optional<DWORD> start = services.StartType(e.lpServiceName);
      row.StartMode = start ? StartModeText(*start) : StartMode(manager.get(), e.lpServiceName, config_buf);
      row.State = StateText(e.ServiceStatusProcess.dwCurrentState);
      row.Status = "OK";
      out.push_back(std::move(row));
    }
    if (ok) return Error();
    // More to come: grow the buffer to what the manager asked for and go on from `resume`.
    buf.assign(std::max<std::size_t>(needed, buf.size()) + 4096, 0);
    count = 0;
  }
}

// The typed query of the service records reads the same list.
Error QueryRows(std::vector<Win32_Service>& out) { return ListServiceStates(out); }

}  // namespace ostrel::platform
