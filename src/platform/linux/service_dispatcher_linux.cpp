// The service handler's runner on Linux: SIGTERM (systemd's stop) and SIGINT (Ctrl+C)
// become stop requests, and the handler's status reports are kept as the current status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/service_manager.h"
#include "platform/thread_name.h"

namespace ostrel::platform {
namespace {

std::atomic<int> g_signal_write_fd{-1};

extern "C" void OnStopSignal(int) {
  int saved = errno;
  int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    char b = 1;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// Calls on_signal on a thread of its own for each SIGINT or SIGTERM while it lives; the
// previous handlers come back when it goes.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      error_ = Error(std::string("pipe: ") + std::strerror(errno));
      return;
    }
    g_signal_write_fd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    installed_ = true;
    thread_ = std::jthread([this](std::stop_token stop) {
      NameThisThread("stop-signals");
      Loop(stop);
    });
  }

  ~StopSignalWatch() {
    if (!installed_) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_write_fd.store(-1);
    thread_.request_stop();
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  const Error& error() const { return error_; }

 private:
  void Loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[16];
      ssize_t n = ::read(fds_[0], buf, sizeof(buf));
      for (ssize_t i = 0; i < n; ++i) on_signal_();
    }
  }

  std::function<void()> on_signal_;
  int fds_[2] = {-1, -1};
  bool installed_ = false;
  Error error_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  std::jthread thread_;
};

Error RunHandler(const std::string& name, ServiceHandler& handler) {
  RequestQueue requests(16);
  StatusQueue statuses(16);
  std::mutex mutex;
  ServiceStatus current{svcstate::kStartPending, 0, 0, 0};

  std::jthread pump([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto s = statuses.TakeFor(std::chrono::milliseconds(50))) {
        std::lock_guard lock(mutex);
        current = *s;
      }
    }
  });
  StopSignalWatch signals([&] {
    ChangeRequest r;
    r.Cmd = svccmd::kStop;
    {
      std::lock_guard lock(mutex);
      r.CurrentStatus = current;
    }
    requests.TryPut(r);
  });
  if (signals.error()) return signals.error();
  handler.Execute({name}, requests, statuses);
  return Error();
}

class JournalLog final : public ServiceLog {
 public:
  explicit JournalLog(std::string name) : name_(std::move(name)) {}
  ::ostrel::Error Info(std::uint32_t, const std::string& text) override { return Write("<6>", text); }
  ::ostrel::Error Error(std::uint32_t, const std::string& text) override { return Write("<3>", text); }
  ::ostrel::Error Close() override { return {}; }

 private:
  // The journal reads the priority from the "<n>" prefix of each line on standard error.
  ::ostrel::Error Write(const char* priority, const std::string& text) {
    std::string line = priority + name_ + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return {};
  }
  std::string name_;
};

}  // namespace

Result<std::unique_ptr<ServiceLog>> OpenEventLog(const std::string& name) {
  return std::unique_ptr<ServiceLog>(std::make_unique<JournalLog>(name));
}

Error RunServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  return RunHandler(name, handler);
}

Error RunServiceOnConsole(const std::string& name, ServiceHandler& handler) {
  return RunHandler(name, handler);
}

}  // namespace ostrel::platform
