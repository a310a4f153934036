// Programs run through CreateProcess inside a job object, so that the program and every
// process it starts are killed together at the time limit. Standard input is NUL; standard
// output and standard error share one pipe, read by a thread of its own.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/process_runner.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrainAfterKill{500};

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Close() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// One argument quoted so that the program's argument parser gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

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

  std::wstring program = Widen(request.program);
  std::wstring command_line = QuoteArgument(program);
  for (const auto& a : request.args) command_line += L" " + QuoteArgument(Widen(a));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  PROCESS_INFORMATION info{};
  // Without search_path the program is the exact file named; otherwise the system looks it
  // up (application directory, system directories, the search path).
  BOOL created =
      ::CreateProcessW(request.search_path ? nullptr : program.c_str(), command_line.data(), nullptr, nullptr,
                       TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  write_end.Close();
  null_in.Close();
  if (!created) {
    outcome.error = Error("exec: \"" + request.program + "\": error " + std::to_string(::GetLastError()));
    return outcome;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (job.get() != nullptr) ::AssignProcessToJobObject(job.get(), process.get());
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
