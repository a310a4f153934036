// The heartbeat pipe's Windows ends: the flags that keep a squatter out, and what Wine lets
// us see of them. Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE (a second first instance is
// made), so there only the flags and the error text are checked.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/heartbeat_pipe.h"
#include "platform/process_id.h"
#include "platform/windows/pipe_instance.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string FreshPipe() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\ostrel-test-" + std::to_string(CurrentProcessId()) + "-w" + std::to_string(counter++);
}

TEST(WindowsHeartbeatPipe, FirstInstanceMustBeNewAndTheChildAllowsIdentificationOnly) {
  EXPECT_EQ(PipeInstanceOpenMode(true), static_cast<DWORD>(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_EQ(PipeInstanceOpenMode(false), static_cast<DWORD>(PIPE_ACCESS_DUPLEX));
  EXPECT_EQ(PipeClientFlags(), static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
  const std::string taken = PipeInstanceError("\\\\.\\pipe\\ostrelinfrapipe", true, ERROR_ACCESS_DENIED).Message();
  EXPECT_EQ(taken,
            "listen \\\\.\\pipe\\ostrelinfrapipe: the pipe exists already (error 5): another supervisor runs, "
            "or another process made the pipe to catch the agent's connection; stop it (or the other service) "
            "and start the service again");
  EXPECT_EQ(PipeInstanceError("p", false, ERROR_ACCESS_DENIED).Message(), "CreateNamedPipe p: error 5");
}

// Whoever made the name first keeps it: a supervisor that comes after another one, or
// after a process that made the name to catch the child's connection, is refused.
TEST(WindowsHeartbeatPipe, ASecondListenerOnOneNameIsRefused) {
  if (UnderWine()) GTEST_SKIP() << "Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE";
  const std::string path = FreshPipe();
  auto first = ListenHeartbeatPipe(path);
  ASSERT_TRUE(first.Ok()) << first.Err().Message();
  auto second = ListenHeartbeatPipe(path);
  ASSERT_FALSE(second.Ok());
  EXPECT_NE(second.Err().Message().find("the pipe exists already"), std::string::npos) << second.Err().Message();
}

// The listening end learns who connected but cannot act as the child: impersonating it
// gives an identification-level token.
TEST(WindowsHeartbeatPipe, TheListenerCanOnlyIdentifyTheChild) {
  const std::string path = FreshPipe();
  HANDLE server = ::CreateNamedPipeW(Widen(path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  auto client = DialHeartbeatPipe(path, 100ms, CurrentProcessId());
  ASSERT_TRUE(client.Ok()) << client.Err().Message();
  const std::uint8_t byte = 1;
  ASSERT_TRUE((*client)->Write(&byte, 1).Ok());
  if (!::ConnectNamedPipe(server, nullptr)) {
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  }
  std::uint8_t got = 0;
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(server, &got, 1, &n, nullptr));
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  bool impersonated = ::ImpersonateNamedPipeClient(server);
  HANDLE token = nullptr;
  bool have = impersonated && ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  DWORD size = 0;
  have = have && ::GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
  if (token) ::CloseHandle(token);
  if (impersonated) ::RevertToSelf();
  (*client)->Close();
  ::CloseHandle(server);
  if (UnderWine() && (!have || level != SecurityIdentification))
    GTEST_SKIP() << "Wine does not apply the client's impersonation level (gave " << (have ? level : -1) << ")";
  ASSERT_TRUE(have);
  EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
}  // namespace ostrel::platform
