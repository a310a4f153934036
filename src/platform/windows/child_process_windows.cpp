// The supervised child on Windows: CreateProcess inside a job object, so that a kill ends
// the child and every process it started; its output file admits only the service's own
// account and SYSTEM.
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "platform/windows/owner_only_security.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

using Handle = UniqueHandle;

// Paths and the command word hold no double quotes; quoting keeps blanks inside one argument.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t") == std::wstring::npos) return arg;
  return L"\"" + arg + L"\"";
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE job, int pid) : process_(process), job_(job), pid_(pid) {}
  int ProcessId() const override { return pid_; }

  void Kill() override {
    if (job_.get() != nullptr) ::TerminateJobObject(job_.get(), 1);
    ::TerminateProcess(process_.get(), 1);
  }

  bool HasEnded() override { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  void Wait() override { ::WaitForSingleObject(process_.get(), INFINITE); }
  void AwaitEnd() override { ::WaitForSingleObject(process_.get(), INFINITE); }

  std::string EndText() const override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) return "";
    return "exit status " + std::to_string(code);
  }

 private:
  Handle process_;
  Handle job_;  // closing it kills whatever is left of the child
  int pid_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChildProcess(const ChildStart& start) {
  // The output file admits only the service's own account and SYSTEM, and the child
  // inherits it as its standard output and standard error.
  auto open_output = [&]() -> HANDLE {
    OwnerOnlySecurity security;
    if (start.output_path.empty() || security.Build()) return nullptr;
    SECURITY_ATTRIBUTES sa = security.Attributes(true);
    return ::CreateFileW(Widen(start.output_path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  };
  Handle out(open_output());

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring program = Widen(start.program);
  std::wstring command_line = Quoted(program);
  for (const auto& a : start.args) command_line += L" " + Quoted(Widen(a));

  // The child inherits its output file and the standard input (when the supervisor has an
  // inheritable one) and nothing else: no socket, pipe or file the supervisor happens to
  // hold open at the moment.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD input_flags = 0;
  if (input == INVALID_HANDLE_VALUE || !::GetHandleInformation(input, &input_flags) ||
      (input_flags & HANDLE_FLAG_INHERIT) == 0)
    input = nullptr;
  std::vector<HANDLE> inherited;
  if (out.get() != nullptr) inherited.push_back(out.get());
  if (input != nullptr) inherited.push_back(input);
  const bool inherit = !inherited.empty();
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return Error("start " + start.program + ": cannot prepare the inherited handles: error " +
                 std::to_string(::GetLastError()));
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { ::DeleteProcThreadAttributeList(list); }
  } attr_guard{attrs};
  if (inherit && !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                              inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return Error("start " + start.program + ": cannot limit the inherited handles: error " +
                 std::to_string(::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = out.get();
  startup.lpAttributeList = attrs;
  PROCESS_INFORMATION info{};
  BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                  nullptr, &startup.StartupInfo, &info);
  if (!created) return Error("start " + start.program + ": error " + std::to_string(::GetLastError()));
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // A child outside its job would outlive a kill of the supervisor's with whatever it
  // started: it does not run at all then. (Before Windows 8 a process already in a job that
  // forbids breakaway cannot be put into another.)
  if (job.get() == nullptr || !::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return Error("start " + start.program + ": cannot put the child into a job object: error " +
                 std::to_string(code));
  }
  ::ResumeThread(thread.get());
  return std::unique_ptr<ChildProcess>(
      std::make_unique<WindowsChild>(process.release(), job.release(), static_cast<int>(info.dwProcessId)));
}

std::string ChildOutputPath(const std::string& /*log_dir*/) {
  return "c:\\home2\\ostrel_infrad.fork.stdout.log";
}

}  // namespace ostrel::platform
