// The heartbeat channel as a named pipe. Reads and writes are synchronous: the deadlines
// of the stream interface are not applied on this platform.
#include <windows.h>

#include <atomic>

#include "platform/heartbeat_pipe.h"
#include "platform/windows/owner_only_security.h"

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

class PipeListener final : public HeartbeatListener {
 public:
  explicit PipeListener(std::string path) : path_(std::move(path)) {}
  Result<HeartbeatPeer> Accept() override {
    if (closed_) return Error("use of closed pipe listener");
    // Only the service's own account and SYSTEM may open the pipe, and only from this host.
    OwnerOnlySecurity security;
    if (Error e = security.Build()) return Error("CreateNamedPipe " + path_ + ": " + e.Message());
    SECURITY_ATTRIBUTES sa = security.Attributes(false);
    HANDLE h = ::CreateNamedPipeW(Wide(path_).c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    if (h == INVALID_HANDLE_VALUE) return LastError("CreateNamedPipe " + path_);
    if (!::ConnectNamedPipe(h, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      Error e = LastError("ConnectNamedPipe " + path_);
      ::CloseHandle(h);
      return e;
    }
    HeartbeatPeer peer;
    ULONG pid = 0;
    if (::GetNamedPipeClientProcessId(h, &pid)) peer.ProcessId = static_cast<int>(pid);
    peer.Conn = std::make_unique<PipeConn>(h, path_, true);
    return peer;
  }
  void Close() override { closed_ = true; }

 private:
  std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string HeartbeatPipePath() { return "\\\\.\\pipe\\ostrelinfrapipe"; }

Result<std::unique_ptr<TcpConn>> DialHeartbeatPipe(const std::string& path,
                                                   std::chrono::milliseconds busy_wait) {
  std::wstring w = Wide(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
      return std::unique_ptr<TcpConn>(std::make_unique<PipeConn>(h, path, false));
    if (::GetLastError() != ERROR_PIPE_BUSY || attempt == 1) break;
    ::WaitNamedPipeW(w.c_str(), static_cast<DWORD>(busy_wait.count()));
  }
  return LastError("open " + path);
}

Result<std::unique_ptr<HeartbeatListener>> ListenHeartbeatPipe(const std::string& path) {
  return std::unique_ptr<HeartbeatListener>(std::make_unique<PipeListener>(path));
}

}  // namespace ostrel::platform
