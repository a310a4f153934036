// Programs run through CreateProcess inside a job object, so that the program and every
// process it starts are killed together at the time limit. Standard input is NUL; standard
// output and standard error share one pipe, read by a thread of its own. The child inherits
// only those two handles (an explicit handle list), so runs started at the same time never
// hold each other's pipes open. A batch script runs through cmd.exe (see
// windows_command_line.h for what it refuses).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/process_runner.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_command_line.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrainAfterKill{500};

using Handle = UniqueHandle;

std::string TimeoutText(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "command timed out after " + amount + " and was killed";
}

DWORD RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

ProcessOutcome RunProcess(const ProcessRequest& request) {
  ProcessOutcome outcome;
  if (request.program.empty()) {
    outcome.error = Error("exec: no command");
    return outcome;
  }
  if (HasNul(request.program) || std::any_of(request.args.begin(), request.args.end(), HasNul)) {
    outcome.error = Error("exec: \"" + request.program + "\": argument holds a NUL byte");
    return outcome;
  }

  wchar_t system_dir[MAX_PATH] = {0};
  UINT dir_len = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  std::string system_dir_text = "C:\\Windows\\System32";
  if (dir_len > 0 && dir_len < MAX_PATH) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, system_dir, static_cast<int>(dir_len), nullptr, 0, nullptr,
                                  nullptr);
    system_dir_text.assign(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, system_dir, static_cast<int>(dir_len), system_dir_text.data(), n,
                          nullptr, nullptr);
  }
  // The extension that counts is the one of the file Windows will open, after its own
  // path normalisation, not the one the name shows.
  std::string resolved;
  if (!request.search_path) {
    std::wstring wide = Widen(request.program);
    DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need > 0) {
      std::wstring full(need, L'\0');
      DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
      if (got > 0 && got < need) resolved = Narrow(full.c_str(), static_cast<int>(got));
    }
  }
  Result<WindowsCommandLine> built =
      BuildWindowsCommandLine(request.program, request.args, request.search_path, system_dir_text, resolved);
  if (!built) {
    outcome.error = built.Err();
    return outcome;
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    outcome.error = Error("pipe: error " + std::to_string(::GetLastError()));
    return outcome;
  }
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring application = Widen(built->application);
  std::wstring command_line = Widen(built->line);

  // Only the child's standard handles are inherited.
  HANDLE inherited[2] = {null_in.get(), write_end.get()};
  DWORD inherited_count = null_in.get() != nullptr ? 2 : 1;
  HANDLE* inherited_list = null_in.get() != nullptr ? inherited : inherited + 1;
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_list = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                   ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_list,
                                               inherited_count * sizeof(HANDLE), nullptr, nullptr);
  if (!have_list) {
    outcome.error = Error("exec: \"" + request.program + "\": cannot limit the inherited handles: error " +
                          std::to_string(::GetLastError()));
    return outcome;
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { ::DeleteProcThreadAttributeList(list); }
  } attr_guard{attrs};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  startup.lpAttributeList = attrs;
  PROCESS_INFORMATION info{};
  // Without search_path the program is the exact file named; otherwise the system looks it
  // up (application directory, system directories, the search path).
  BOOL created =
      ::CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                       nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
  write_end.Close();
  null_in.Close();
  if (!created) {
    outcome.error = Error("exec: \"" + request.program + "\": error " + std::to_string(::GetLastError()));
    return outcome;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Outside its job the program could leave processes behind that a time limit cannot end:
  // it does not run then.
  if (job.get() == nullptr || !::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    outcome.error = Error("exec: \"" + request.program + "\": cannot put the program into a job object: error " +
                          std::to_string(code));
    return outcome;
  }
  ::ResumeThread(thread.get());
  outcome.started = true;

  Handle reader_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string collected;
  bool truncated = false;
  std::jthread reader([&] {
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(read_end.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
      std::size_t room = request.max_output > collected.size() ? request.max_output - collected.size() : 0;
      if (got > room) truncated = true;
      collected.append(buf, std::min<std::size_t>(got, room));
    }
    ::SetEvent(reader_done.get());
  });

  const bool limited = request.time_limit.count() > 0;
  const Clock::time_point deadline = Clock::now() + request.time_limit;
  auto wait = [&](HANDLE h) {
    return ::WaitForSingleObject(h, limited ? RemainingMs(deadline) : INFINITE) == WAIT_OBJECT_0;
  };
  bool ended = wait(process.get()) && wait(reader_done.get());
  if (!ended) {
    outcome.timed_out = true;
    if (job.get() != nullptr) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
    if (::WaitForSingleObject(reader_done.get(), static_cast<DWORD>(kDrainAfterKill.count())) !=
        WAIT_OBJECT_0) {
      ::CancelIoEx(read_end.get(), nullptr);
    }
  }
  reader.join();
  outcome.output = std::move(collected);
  outcome.truncated = truncated;

  if (outcome.timed_out) {
    outcome.error = Error(TimeoutText(request.time_limit));
    return outcome;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    outcome.error = Error("wait: error " + std::to_string(::GetLastError()));
    return outcome;
  }
  outcome.exit_code = static_cast<int>(code);
  if (code != 0) outcome.error = Error("exit status " + std::to_string(code));
  return outcome;
}

}  // namespace ostrel::platform
