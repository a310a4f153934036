// The supervised child on Windows: CreateProcess inside a job object, so that a kill ends
// the child and every process it started; its output file admits only the service's own
// account and SYSTEM.
#include <windows.h>

#include <mutex>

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

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.get();
  startup.hStdError = out.get();
  PROCESS_INFORMATION info{};
  BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  if (!created) return Error("start " + start.program + ": error " + std::to_string(::GetLastError()));
  Handle thread(info.hThread);
  if (job.get() != nullptr) ::AssignProcessToJobObject(job.get(), info.hProcess);
  ::ResumeThread(thread.get());
  return std::unique_ptr<ChildProcess>(
      std::make_unique<WindowsChild>(info.hProcess, job.release(), static_cast<int>(info.dwProcessId)));
}

std::string ChildOutputPath(const std::string& /*log_dir*/) {
  return "c:\\home2\\ostrel_infrad.fork.stdout.log";
}

}  // namespace ostrel::platform
