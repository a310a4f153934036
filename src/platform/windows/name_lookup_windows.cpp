// Name lookups with GetAddrInfoExW in its overlapped form: the wait for the answer is
// bounded by the caller's deadline (which starts before the lookup does), and a lookup
// still running then is cancelled with GetAddrInfoExCancel. Its record stays with a
// one-shot wait of the thread pool until the system has finished with it, so neither
// the record nor the answer is freed under a lookup that has not ended yet.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/name_lookup.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

void StartWinsockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Not in every SDK's import library: looked up in ws2_32 at run time.
using CancelFn = INT(WSAAPI*)(LPHANDLE);
using ResultFn = INT(WSAAPI*)(LPOVERLAPPED);

template <typename F>
F Ws2Function(const char* name) {
  HMODULE ws2 = ::GetModuleHandleW(L"ws2_32.dll");
  return ws2 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(ws2, name))) : nullptr;
}

// One overlapped lookup: the OVERLAPPED, the answer's list and the cancel handle must stay
// where they are until the lookup has ended.
struct Pending {
  OVERLAPPED overlapped{};
  PADDRINFOEXW result = nullptr;
  HANDLE cancel = nullptr;
  PTP_WAIT wait = nullptr;
  ~Pending() {
    if (result) ::FreeAddrInfoExW(result);
    if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
  }
};

// Called by the thread pool once an abandoned lookup has ended: frees its record.
VOID CALLBACK Abandoned(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WAIT wait, TP_WAIT_RESULT) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(context));
  ::CloseThreadpoolWait(wait);
}

bool Literal(const std::string& host, std::vector<std::string>& out) {
  in_addr v4;
  in6_addr v6;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    out.push_back(host);
    return true;
  }
  return false;
}

std::vector<std::string> Texts(const ADDRINFOEXW* list) {
  std::vector<std::string> out;
  // mingw declares ai_next as a pointer to another (incomplete) struct name.
  for (const ADDRINFOEXW* ai = list; ai; ai = reinterpret_cast<const ADDRINFOEXW*>(ai->ai_next)) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  return out;
}

Error LookupError(const std::string& host, int code) {
  return Error("lookup " + host + ": " + SystemMessage(static_cast<DWORD>(code)));
}

}  // namespace

Result<std::vector<std::string>> LookupHost(const std::string& host, Clock::time_point deadline,
                                            const LookupOptions&) {
  std::vector<std::string> literal;
  if (Literal(host, literal)) return literal;
  if (host.empty()) return Error("no host name");
  StartWinsockOnce();

  auto pending = std::make_unique<Pending>();
  pending->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!pending->overlapped.hEvent) return LookupError(host, static_cast<int>(::GetLastError()));
  ADDRINFOEXW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::wstring name = Widen(host);
  int rc = ::GetAddrInfoExW(name.c_str(), nullptr, NS_ALL, nullptr, &hints, &pending->result, nullptr,
                            &pending->overlapped, nullptr, &pending->cancel);
  if (rc != WSA_IO_PENDING) {
    // Answered (or refused) at once: nothing runs on.
    if (rc != 0) return LookupError(host, rc);
    auto texts = Texts(pending->result);
    if (texts.empty()) return Error("lookup " + host + ": no address");
    return texts;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const DWORD wait_ms = static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
  if (::WaitForSingleObject(pending->overlapped.hEvent, wait_ms) != WAIT_OBJECT_0) {
    if (auto cancel = Ws2Function<CancelFn>("GetAddrInfoExCancel")) cancel(&pending->cancel);
    // The record goes to the thread pool, which frees it once the lookup has ended (at
    // once when the cancel took). Without a pool wait it is left as it is: a small leak
    // is better than freeing what the lookup may still write.
    Pending* raw = pending.release();
    if (PTP_WAIT wait = ::CreateThreadpoolWait(&Abandoned, raw, nullptr)) {
      raw->wait = wait;
      ::SetThreadpoolWait(wait, raw->overlapped.hEvent, nullptr);
    }
    return Error("name lookup took longer than the time-out");
  }
  auto result_of = Ws2Function<ResultFn>("GetAddrInfoExOverlappedResult");
  rc = result_of ? result_of(&pending->overlapped) : static_cast<int>(pending->overlapped.Internal);
  if (rc != 0) return LookupError(host, rc);
  auto texts = Texts(pending->result);
  if (texts.empty()) return Error("lookup " + host + ": no address");
  return texts;
}

}  // namespace ostrel::platform
