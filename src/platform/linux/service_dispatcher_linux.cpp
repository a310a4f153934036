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
#include "util/log.h"

namespace ostrel::platform {
namespace {

std::atomic<int> g_signal_write_fd{-1};
constexpr char kStop = 1;
constexpr char kHangup = 2;
constexpr char kQuit = 3;  // the watch's own end, written by its destructor

extern "C" void OnStopSignal(int sig) {
  int saved = errno;
  int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    char b = sig == SIGHUP ? kHangup : kStop;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// Calls on_signal on a thread of its own for each SIGINT or SIGTERM while it lives; the
// previous handlers come back when it goes. A SIGHUP (a closed terminal, or an operator's
// reload habit) is logged and otherwise ignored: the configuration is reread by itself
// whenever the file changes, and a hangup must not end the service as a clean exit that
// the service manager does not restart.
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
    ::sigaction(SIGHUP, &sa, &old_hup_);
    installed_ = true;
    thread_ = std::jthread([this] {
      NameThisThread("stop-signals");
      Loop();
    });
  }

  ~StopSignalWatch() {
    if (!installed_) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGHUP, &old_hup_, nullptr);
    g_signal_write_fd.store(-1);
    const char quit = kQuit;
    (void)!::write(fds_[1], &quit, 1);  // the loop sleeps in poll without a time limit
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  const Error& error() const { return error_; }

 private:
  // Sleeps until a signal's byte or the destructor's kQuit arrives.
  void Loop() {
    for (;;) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, -1) <= 0) continue;
      char buf[16];
      ssize_t n = ::read(fds_[0], buf, sizeof(buf));
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kQuit) return;
        if (buf[i] == kHangup) {
          log::Info("SIGHUP received and ignored: ostrel.conf is reread by itself within 3 s of a change; "
                    "stop the service with SIGTERM (systemctl stop)");
        } else {
          on_signal_();
        }
      }
    }
  }

  std::function<void()> on_signal_;
  int fds_[2] = {-1, -1};
  bool installed_ = false;
  Error error_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
  std::jthread thread_;
};

Error RunHandler(const std::string& name, ServiceHandler& handler) {
  RequestQueue requests(16);
  StatusQueue statuses(16);
  std::mutex mutex;
  ServiceStatus current{svcstate::kStartPending, 0, 0, 0};

  // Keeps the handler's latest status; sleeps in Take until the handler reports one. State
  // 0 is no service state: the pump's end, put after the handler has returned.
  static constexpr ServiceStatus kPumpEnd{0, 0, 0, 0};
  std::jthread pump([&] {
    NameThisThread("service-status");
    for (ServiceStatus s = statuses.Take(); s.State != kPumpEnd.State; s = statuses.Take()) {
      std::lock_guard lock(mutex);
      current = s;
    }
  });
  struct EndPump {
    StatusQueue& statuses;
    ~EndPump() { statuses.Put(kPumpEnd); }
  } end_pump{statuses};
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
