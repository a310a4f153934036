// The command line's connection test.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "net/fault_text.h"
#include "net/frame.h"
#include "net/net.h"
#include "platform/local_time.h"
#include "security/security_master.h"
#include "util/clock.h"

namespace ostrel::net {
namespace {

// Upper bound, in seconds, on the wait for the access key to be resolved.
constexpr double kLicenseWaitSeconds = 30;

// Empty parts are dropped, so "a//b/" gives a and b, and an empty text gives an empty list, which
// leaves the configured servers in force.
std::vector<std::string> SplitServers(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t slash = text.find('/', pos);
    std::string part = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty()) out.push_back(std::move(part));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Whether one frame read from the session was a time-synchronisation reply.
class ReplyWatch {
 public:
  // The flag is set under the mutex before the notify, so a waiter that arrives late still finds
  // it and does not sleep.
  void Set(bool timeSync) {
    std::lock_guard lock(mutex_);
    done_ = true;
    time_sync_ = timeSync;
    cv_.notify_all();
  }
  // False means either that the limit passed or that the frame read was something else; the caller
  // reports both as no response.
  bool WaitTimeSync(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return done_; });
    return time_sync_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool time_sync_ = false;
};

// Runs the steps in the order they depend on: configuration, access key, connection, request,
// reply. The first step that fails decides the error text.
Error RunTest(const std::string& serverList, const std::string& accessKey, const Timings& timings) {
  const std::vector<std::string> servers = SplitServers(serverList);
  // The lambda owns copies of the list and the key, so it may outlive this call. Each call copies
  // the current configuration again and lays the non-empty overrides on it.
  ConfigSource source = [servers, accessKey] {
    auto conf = std::make_shared<config::Config>(*config::GetConfig());
    if (!servers.empty()) conf->OstrelHost = servers;
    if (!accessKey.empty()) conf->License = accessKey;
    return std::shared_ptr<const config::Config>(std::move(conf));
  };
  secure::SetConfigSource(source);
  auto& master = secure::GetSecurityMaster();
  if (!accessKey.empty()) master.resetLicense(accessKey, source()->CypherLevel);
  // A finished wait is not enough: PCODE 0 means no valid key, and open() would refuse it too,
  // which would then be reported as a connection failure.
  if (!master.WaitForInitFor(kLicenseWaitSeconds) || master.PCODE.load() == 0) {
    return Error("invalid license error");
  }

  auto env = std::make_shared<SessionEnv>();
  env->config = source;
  env->timings = timings;
  env->now = ostrel::Now;
  TcpSession session(env);
  if (!session.open()) return Error("connection to " + serverList + " 6600 failed");
  if (!session.Send(framecode::kTimeSync, TimeSyncRequestBody(Now()))) {
    return Error("sending data to " + serverList + " 6600 failed");
  }
  ReplyWatch watch;
  // Read() has no deadline, so it runs on its own thread while this one waits with a limit. Only
  // one frame is read, and a failed read counts as no reply.
  std::jthread reader([&] {
    auto frame = session.Read();
    watch.Set(frame && frame->Code == framecode::kTimeSync);
  });
  bool answered = watch.WaitTimeSync(timings.test_response_wait);
  session.Close();  // also ends a read still waiting
  reader.join();
  if (!answered) return Error("Received no response");
  return Error();
}

// The stamp takes 20 characters and a terminator, which fits the buffer.
void WriteFatalLine(const std::string& message) {
  std::tm local = platform::LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::fprintf(stderr, "%s%s\n", stamp, message.c_str());
  std::fflush(stderr);
}

}  // namespace

// Turns an exception into an Error, so callers have one failure path.
Error RunNetSyncTest(const std::string& serverList, const std::string& accessKey, const Timings& timings) {
  try {
    return RunTest(serverList, accessKey, timings);
  } catch (...) {
    return Error(FaultText());
  }
}

// Returns only on success; a failure is printed and ends the process with status 1.
void NetSyncTest(const std::string& serverList, const std::string& accessKey) {
  Error failure = RunNetSyncTest(serverList, accessKey);
  if (!failure) return;
  WriteFatalLine(failure.Message());
  // Background loops may still run: end at once, without static destructors.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace ostrel::net
