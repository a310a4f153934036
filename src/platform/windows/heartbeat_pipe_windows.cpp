// The heartbeat channel as a named pipe. Reads and writes are synchronous: the deadlines
// of the stream interface are not applied on this platform.
#include <windows.h>

#include <atomic>

#include "platform/heartbeat_pipe.h"
#include "platform/windows/owner_only_security.h"
#include "platform/windows/pipe_instance.h"
#include "platform/windows/unique_handle.h"

namespace ostrel::platform {
namespace {

std::wstring Wide(const std::string& s) {
  std::wstring out;
  for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

Error LastError(const std::string& what) {
  return Error(what + ": error " + std::to_string(::GetLastError()));
}

class PipeConn final : public TcpConn {
 public:
  PipeConn(HANDLE h, std::string path, bool server) : h_(h), path_(std::move(path)), server_(server) {}
  ~PipeConn() override { Close(); }
  Result<std::size_t> Read(std::uint8_t* buf, std::size_t n) override {
    if (closed_) return Error("use of closed pipe");
    DWORD got = 0;
    DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!::ReadFile(h_, buf, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return Error("EOF");
      return LastError("read " + path_);
    }
    if (got == 0 && n > 0) return Error("EOF");
    return static_cast<std::size_t>(got);
  }
  Result<std::size_t> Write(const std::uint8_t* buf, std::size_t n) override {
    if (closed_) return Error("use of closed pipe");
    DWORD put = 0;
    DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!::WriteFile(h_, buf, want, &put, nullptr)) return LastError("write " + path_);
    return static_cast<std::size_t>(put);
  }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {
    if (closed_.exchange(true)) return;
    if (server_) ::DisconnectNamedPipe(h_);
    ::CloseHandle(h_);
  }
  bool IsClosed() const override { return closed_; }
  std::string LocalAddress() const override { return path_; }
  std::string RemoteAddress() const override { return path_; }

 private:
  HANDLE h_;
  std::string path_;
  bool server_;
  std::atomic<bool> closed_{false};
};

// Opens the pipe as a client. Identification only: whoever listens may learn who
// connected, never act as this process (the child runs as SYSTEM under the service).
HANDLE OpenPipeClient(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, PipeClientFlags(),
                       nullptr);
}

// One instance of the pipe, waiting for its client. Only the service's own account and
// SYSTEM may open it, and only from this host.
Result<HANDLE> MakeInstance(const std::string& path, bool first) {
  OwnerOnlySecurity security;
  if (Error e = security.Build()) return Error("CreateNamedPipe " + path + ": " + e.Message());
  SECURITY_ATTRIBUTES sa = security.Attributes(false);
  HANDLE h = ::CreateNamedPipeW(Wide(path).c_str(), PipeInstanceOpenMode(first),
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                                4096, 4096, 0, &sa);
  if (h != INVALID_HANDLE_VALUE) return h;
  return PipeInstanceError(path, first, ::GetLastError());
}

class PipeListener final : public HeartbeatListener {
 public:
  PipeListener(std::string path, HANDLE first) : path_(std::move(path)), pending_(first) {}
  Result<HeartbeatPeer> Accept() override {
    if (closed_) return Error("use of closed pipe listener");
    if (pending_.get() == nullptr) {  // the last next instance could not be made
      auto made = MakeInstance(path_, false);
      if (!made) return made.Err();
      *pending_.out() = *made;
    }
    while (!::ConnectNamedPipe(pending_.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      const DWORD code = ::GetLastError();
      // The instance is kept (so the name stays this process's) and listens again.
      ::DisconnectNamedPipe(pending_.get());
      if (closed_) return Error("use of closed pipe listener");
      if (code == ERROR_NO_DATA) continue;  // a client that came and went already
      return Error("ConnectNamedPipe " + path_ + ": error " + std::to_string(code));
    }
    if (closed_) {  // the connection that woke us may be Close()'s own
      ::DisconnectNamedPipe(pending_.get());
      return Error("use of closed pipe listener");
    }
    HANDLE h = pending_.release();
    // The next instance waits before this one is handed out: the name stays this
    // process's. A failure is retried by the next Accept.
    if (auto next = MakeInstance(path_, false)) *pending_.out() = *next;
    HeartbeatPeer peer;
    ULONG pid = 0;
    if (::GetNamedPipeClientProcessId(h, &pid)) peer.ProcessId = static_cast<int>(pid);
    peer.Conn = std::make_unique<PipeConn>(h, path_, true);
    return peer;
  }
  // A synchronous ConnectNamedPipe cannot be cancelled portably (Wine lacks much of
  // CancelSynchronousIo): Close connects to the waiting instance itself, which ends the wait.
  // An instance between two waits is busy; WaitNamedPipe sleeps until it listens again.
  void Close() override {
    if (closed_.exchange(true)) return;
    const std::wstring w = Wide(path_);
    for (int attempt = 0; attempt < 3; ++attempt) {
      HANDLE h = OpenPipeClient(w);
      if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return;
      }
      if (::GetLastError() != ERROR_PIPE_BUSY) return;  // no instance left to wake
      ::WaitNamedPipeW(w.c_str(), 200);
    }
  }

 private:
  std::string path_;
  std::atomic<bool> closed_{false};
  UniqueHandle pending_;  // the instance that waits for the next client
};

}  // namespace

DWORD PipeInstanceOpenMode(bool first) {
  return PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
}

Error PipeInstanceError(const std::string& path, bool first, DWORD code) {
  // A name that exists already belongs to another supervisor, or to a process that made it
  // first to catch the child's connection and act as the child's account.
  if (first && (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY))
    return Error("listen " + path + ": the pipe exists already (error " + std::to_string(code) +
                 "): another supervisor runs, or another process made the pipe to catch the agent's "
                 "connection; stop it (or the other service) and start the service again");
  return Error("CreateNamedPipe " + path + ": error " + std::to_string(code));
}

DWORD PipeClientFlags() { return SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION; }

std::string HeartbeatPipePath() { return "\\\\.\\pipe\\ostrelinfrapipe"; }

Result<std::unique_ptr<TcpConn>> DialHeartbeatPipe(const std::string& path,
                                                   std::chrono::milliseconds busy_wait, int server) {
  std::wstring w = Wide(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h = OpenPipeClient(w);
    if (h != INVALID_HANDLE_VALUE) {
      ULONG pid = 0;
      const int listener = ::GetNamedPipeServerProcessId(h, &pid) ? static_cast<int>(pid) : 0;
      if (Error e = CheckPipeServer(path, listener, server)) {
        ::CloseHandle(h);
        return e;
      }
      return std::unique_ptr<TcpConn>(std::make_unique<PipeConn>(h, path, false));
    }
    if (::GetLastError() != ERROR_PIPE_BUSY || attempt == 1) break;
    ::WaitNamedPipeW(w.c_str(), static_cast<DWORD>(busy_wait.count()));
  }
  return LastError("open " + path);
}

namespace {

class MutexLock final : public SupervisorLock {
 public:
  explicit MutexLock(HANDLE h) : h_(h) {}
  ~MutexLock() override {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  HANDLE h_;
};

}  // namespace

// A named mutex of the pipe: it exists while a supervisor holds a handle on it and goes
// with the last handle, however the holder ended.
Result<std::unique_ptr<SupervisorLock>> LockHeartbeatPipe(const std::string& path) {
  std::string name = "Global\\ostrel-supervisor-";
  for (char c : path) name += (c == '\\' || c == '/' || c == ':') ? '_' : c;
  HANDLE h = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
  // An account without the right to make global objects (a console run by a plain user)
  // runs without the lock rather than not at all.
  if (h == nullptr) return std::unique_ptr<SupervisorLock>(std::make_unique<MutexLock>(nullptr));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return Error("another supervisor is running on " + path + ": stop the service first (ostrel-agent stop)");
  }
  return std::unique_ptr<SupervisorLock>(std::make_unique<MutexLock>(h));
}

Result<std::unique_ptr<HeartbeatListener>> ListenHeartbeatPipe(const std::string& path) {
  auto first = MakeInstance(path, true);
  if (!first) return first.Err();
  return std::unique_ptr<HeartbeatListener>(std::make_unique<PipeListener>(path, *first));
}

}  // namespace ostrel::platform
