// The service control manager, the event log and the service dispatcher.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// windows.h maps OpenEventLog to OpenEventLogA; the facility below keeps its own name.
#undef OpenEventLog
#include "platform/service_manager.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// Has to run right after the failed call: another API call in between may replace the thread's
// last error code.
Error LastError() { return Error(SystemMessage(::GetLastError())); }

ServiceStatus FromWin(const SERVICE_STATUS& s) {
  return ServiceStatus{s.dwCurrentState, s.dwControlsAccepted, s.dwCheckPoint, s.dwWaitHint};
}

// The service's own environment (OSTREL_HOME, ...): the service control manager reads the
// "Environment" value of the service's key, a list of "name=value" texts, when it starts
// the service; a service otherwise starts in the system directory.
Error SetServiceEnvironment(const std::string& name, const ServiceConfig& config) {
  // Each entry ends in a null and one more null ends the list. With only a home of D:\a,
  // "OSTREL_HOME=D:\a" is 16 characters, 17 with its null and 18 with the last, so 36 bytes are
  // written.
  std::wstring block;
  auto add = [&block](const std::string& entry) {
    block += Widen(entry);
    block += L'\0';
  };
  if (!config.HomeDirectory.empty()) add("OSTREL_HOME=" + config.HomeDirectory);
  for (const auto& [variable, value] : config.Environment) add(variable + "=" + value);
  if (block.empty()) return Error();
  block += L'\0';
  std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + Widen(name);
  LSTATUS rc = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Environment", REG_MULTI_SZ, block.data(),
                                 static_cast<DWORD>(block.size() * sizeof(wchar_t)));
  // The registry functions return their error code instead of setting the last error, so rc goes
  // to SystemMessage directly.
  if (rc != ERROR_SUCCESS)
    return Error("set the environment of service " + name + ": " + SystemMessage(static_cast<DWORD>(rc)));
  return Error();
}

// Owns one service manager handle and closes it on destruction. Copying is off because two owners
// would close the same handle twice.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) ::CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

class WinService final : public ServiceHandle {
 public:
  explicit WinService(SC_HANDLE h) : h_(h) {}
  Error Start() override { return ::StartServiceW(h_.get(), 0, nullptr) ? Error() : LastError(); }
  Result<ServiceStatus> Control(std::uint32_t cmd) override {
    SERVICE_STATUS st{};
    if (!::ControlService(h_.get(), cmd, &st)) return LastError();
    return FromWin(st);
  }
  Result<ServiceStatus> Query() override {
    SERVICE_STATUS st{};
    if (!::QueryServiceStatus(h_.get(), &st)) return LastError();
    return FromWin(st);
  }
  // The system only marks the service for deletion; it goes once it has stopped and every open
  // handle to it, this one included, is closed.
  Error Delete() override { return ::DeleteService(h_.get()) ? Error() : LastError(); }

 private:
  ScHandle h_;
};

class WinManager final : public ServiceControlManager {
 public:
  explicit WinManager(SC_HANDLE h) : h_(h) {}
  Result<std::unique_ptr<ServiceHandle>> OpenService(const std::string& name) override {
    SC_HANDLE s = ::OpenServiceW(h_.get(), Widen(name).c_str(), SERVICE_ALL_ACCESS);
    if (!s) return LastError();
    return std::unique_ptr<ServiceHandle>(std::make_unique<WinService>(s));
  }
  Result<std::unique_ptr<ServiceHandle>> CreateService(const std::string& name,
                                                       const ServiceConfig& config) override {
    // The quotes keep a path with spaces, such as C:\Program Files\a.exe, together as one program.
    std::wstring exe = L"\"" + Widen(config.ExecutablePath) + L"\"";
    SC_HANDLE s = ::CreateServiceW(
        h_.get(), Widen(name).c_str(), Widen(config.DisplayName).c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, config.AutomaticStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, exe.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!s) return LastError();
    // From here the handle has an owner, so a failing step below can delete the half-configured
    // service and return without leaking it.
    auto handle = std::make_unique<WinService>(s);
    std::wstring description = Widen(config.Description);
    SERVICE_DESCRIPTIONW d{description.data()};
    if (!::ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d)) {
      // Taken before Delete, whose own call could overwrite the last error.
      Error e = LastError();
      (void)handle->Delete();
      return e;
    }
    // A supervisor that crashes is started again by the service manager: after 1 minute,
    // each time, the count of failures starting over after a day without one.
    SC_ACTION restart[3] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW actions{};
    // In seconds, 86400 for a day, while the restart delays above are in milliseconds.
    actions.dwResetPeriod = 24 * 60 * 60;
    actions.cActions = 3;
    actions.lpsaActions = restart;
    if (!::ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
      Error e = LastError();
      (void)handle->Delete();
      return e;
    }
    // The value lives under the service's registry key, so it is written after CreateServiceW has
    // made the service.
    if (Error e = SetServiceEnvironment(name, config)) {
      (void)handle->Delete();
      return e;
    }
    return std::unique_ptr<ServiceHandle>(std::move(handle));
  }

 private:
  ScHandle h_;
};

const wchar_t* kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Writes to one event source. The mutex keeps a report from using a handle that Close is releasing
// on another thread. The method named Error hides the type of that name inside the class, hence
// the ::ostrel:: prefix.
class EventLog final : public ServiceLog {
 public:
  explicit EventLog(HANDLE h) : h_(h) {}
  ~EventLog() override { (void)Close(); }
  ::ostrel::Error Info(std::uint32_t eid, const std::string& text) override {
    return Report(EVENTLOG_INFORMATION_TYPE, eid, text);
  }
  ::ostrel::Error Error(std::uint32_t eid, const std::string& text) override {
    return Report(EVENTLOG_ERROR_TYPE, eid, text);
  }
  ::ostrel::Error Close() override {
    std::lock_guard lock(mutex_);
    // A failed call keeps the handle, so Close can be tried again; after a success h_ is null and
    // a second Close, such as the destructor's, does nothing.
    if (h_ && !::DeregisterEventSource(h_)) return LastError();
    h_ = nullptr;
    return {};
  }

 private:
  ::ostrel::Error Report(WORD type, std::uint32_t eid, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!h_) return ::ostrel::Error("event log closed");
    std::wstring w = Widen(text);
    const wchar_t* strings[1] = {w.c_str()};
    if (!::ReportEventW(h_, type, 0, eid, nullptr, 1, 0, strings, nullptr)) return LastError();
    return {};
  }
  std::mutex mutex_;
  HANDLE h_;
};

// The runner's state: one handler at a time per process.
struct Running {
  std::mutex mutex;
  ServiceHandler* handler = nullptr;
  std::string name;
  RequestQueue* requests = nullptr;
  ServiceStatus current{svcstate::kStartPending, 0, 0, 0};
  // Null until ServiceMain has registered the control handler, and during a console run.
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  ::ostrel::Error error;
};
Running g_run;

// Records the status even when there is no manager to tell, because Request hands the latest one
// out with each control. Recording and reporting under one lock keeps both in the same order.
void Forward(const ServiceStatus& s) {
  std::lock_guard lock(g_run.mutex);
  g_run.current = s;
  if (!g_run.status_handle) return;
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = s.State;
  st.dwControlsAccepted = s.Accepts;
  st.dwCheckPoint = s.CheckPoint;
  st.dwWaitHint = s.WaitHint;
  ::SetServiceStatus(g_run.status_handle, &st);
}

// Outside a run there is no queue and the control is dropped. The lock is held during the put so
// that RunHandler cannot withdraw the queue, a local of its own, in the middle of it.
void Request(std::uint32_t cmd) {
  std::lock_guard lock(g_run.mutex);
  if (g_run.requests) g_run.requests->TryPut(ChangeRequest{cmd, g_run.current});
}

// Runs the handler with a pump that forwards its statuses; reports stopped at the end.
void RunHandler(const std::vector<std::string>& args) {
  RequestQueue requests(16);
  StatusQueue statuses(16);
  {
    std::lock_guard lock(g_run.mutex);
    g_run.requests = &requests;
  }
  // State 0 is no service state: the pump's end, put after the handler's last status.
  constexpr ServiceStatus kPumpEnd{0, 0, 0, 0};
  // Runs beside Execute, so statuses reach the manager while the handler is still working.
  std::jthread pump([&] {
    for (ServiceStatus s = statuses.Take(); s.State != kPumpEnd.State; s = statuses.Take()) Forward(s);
  });
  // The handler pointer is read without the lock: it was set before the run began, and holding the
  // mutex here would block Forward and Request for the whole run.
  g_run.handler->Execute(args, requests, statuses);
  statuses.Put(kPumpEnd);
  // Once joined, the pump has forwarded everything queued; otherwise an older status could still
  // follow the stopped one reported below.
  pump.join();
  {
    std::lock_guard lock(g_run.mutex);
    // Withdrawn before the queue goes out of scope, so a late control finds null instead of a dead
    // object.
    g_run.requests = nullptr;
  }
  Forward(ServiceStatus{svcstate::kStopped, 0, 0, 0});
}

// The manager learns from the answer whether a control was taken: the handler takes stop,
// shutdown and interrogate; any other control (pause, power, device events, ...) is not
// implemented, as its documentation asks, not silently accepted.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_INTERROGATE:
      Request(control);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Called on a thread the dispatcher starts. The start arguments are ignored: the handler gets just
// the name that RunServiceDispatcher stored.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  std::string name;
  {
    std::lock_guard lock(g_run.mutex);
    name = g_run.name;
  }
  SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(Widen(name).c_str(), ControlHandler, nullptr);
  if (!h) {
    std::lock_guard lock(g_run.mutex);
    // ServiceMain has no result of its own, so the error is left for RunServiceDispatcher to
    // return.
    g_run.error = LastError();
    return;
  }
  {
    std::lock_guard lock(g_run.mutex);
    g_run.status_handle = h;
  }
  RunHandler({name});
}

// The system calls this on a separate thread. Ctrl+C and Ctrl+Break become a stop request, and
// TRUE keeps the default action from ending the process before the handler has finished; other
// events go on to the next handler.
BOOL WINAPI ConsoleHandler(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    Request(svccmd::kStop);
    return TRUE;
  }
  return FALSE;
}

// Walks the snapshot twice, first for this process's parent id and then for that id's name, since
// the parent may be listed before its child. The result is empty when the snapshot fails or the
// parent is no longer listed.
std::string ParentProcessName() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return "";
  DWORD self = ::GetCurrentProcessId(), parent = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  std::wstring name;
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok && parent; ok = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == parent) name = e.szExeFile;
  ::CloseHandle(snap);
  std::string out;
  // Lower case lets "Services.exe" match "services.exe"; characters outside ASCII become '?',
  // which cannot match that name.
  for (wchar_t c : name) out += static_cast<char>(c < 128 ? std::tolower(static_cast<int>(c)) : '?');
  return out;
}

}  // namespace

Result<std::unique_ptr<ServiceControlManager>> ConnectServiceManager() {
  SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h) return LastError();
  return std::unique_ptr<ServiceControlManager>(std::make_unique<WinManager>(h));
}

Error SetupEventLogSource(const std::string& name) {
  std::wstring key = kEventLogKey + Widen(name);
  HKEY h = nullptr;
  DWORD disposition = 0;
  LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &h, &disposition);
  if (rc != ERROR_SUCCESS) return Error(SystemMessage(static_cast<DWORD>(rc)));
  // The key was opened, not created, so it is refused before any value in it is overwritten.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    ::RegCloseKey(h);
    return Error(name + " registry key already exists");
  }
  const wchar_t* file = L"%SystemRoot%\\System32\\EventCreate.exe";
  DWORD types = EVENTLOG_INFORMATION_TYPE;
  // The size counts the terminating null: 37 characters plus 1, times 2 bytes, is 76. As
  // REG_EXPAND_SZ the text keeps %SystemRoot% for the reader to expand.
  rc = ::RegSetValueExW(h, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file),
                        static_cast<DWORD>((wcslen(file) + 1) * sizeof(wchar_t)));
  if (rc == ERROR_SUCCESS)
    rc = ::RegSetValueExW(h, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof types);
  ::RegCloseKey(h);
  // Removes the half-written key, or the next attempt would fail with "already exists".
  if (rc != ERROR_SUCCESS) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    return Error(SystemMessage(static_cast<DWORD>(rc)));
  }
  return Error();
}

Error RemoveEventLogSource(const std::string& name) {
  LONG rc = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kEventLogKey + Widen(name)).c_str());
  return rc == ERROR_SUCCESS ? Error() : Error(SystemMessage(static_cast<DWORD>(rc)));
}

Result<std::unique_ptr<ServiceLog>> OpenEventLog(const std::string& name) {
  HANDLE h = ::RegisterEventSourceW(nullptr, Widen(name).c_str());
  if (!h) return LastError();
  return std::unique_ptr<ServiceLog>(std::make_unique<EventLog>(h));
}

// An unknown parent gives an empty name and so counts as interactive.
Result<bool> IsInteractiveSession() {
  // The service control manager (services.exe) starts every service process.
  return ParentProcessName() != "services.exe";
}

Error RunServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  {
    std::lock_guard lock(g_run.mutex);
    g_run.handler = &handler;
    g_run.name = name;
    // Clears what an earlier run left, which would otherwise be returned as this run's error.
    g_run.error = Error();
  }
  std::wstring wname = Widen(name);
  // The table takes writable names, hence the local copy, and a null entry ends it.
  SERVICE_TABLE_ENTRYW table[] = {{wname.data(), ServiceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, and fails if the service manager did not start this
  // process. The lock is released before it because ServiceMain takes the same mutex on another
  // thread.
  if (!::StartServiceCtrlDispatcherW(table)) return LastError();
  std::lock_guard lock(g_run.mutex);
  return g_run.error;
}

Error RunServiceOnConsole(const std::string& name, ServiceHandler& handler) {
  {
    std::lock_guard lock(g_run.mutex);
    g_run.handler = &handler;
    g_run.name = name;
    // Without a status handle Forward only records statuses, as no manager is listening.
    g_run.status_handle = nullptr;
  }
  if (!::SetConsoleCtrlHandler(ConsoleHandler, TRUE)) return LastError();
  // Runs on the calling thread and returns when the handler does; the console handler stays
  // installed until then.
  RunHandler({name});
  ::SetConsoleCtrlHandler(ConsoleHandler, FALSE);
  return Error();
}

}  // namespace ostrel::platform
