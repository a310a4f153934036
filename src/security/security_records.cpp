#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "platform/stop_wait.h"
#include "security/access_key_report.h"
#include "security/security_master.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::secure {
namespace {

constexpr auto kInitPoll = std::chrono::seconds(1);

// Sleeps for `d` unless stop is requested first; false when stopped.
bool SleepFor(std::stop_token stop, std::chrono::steady_clock::duration d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return platform::WaitUnlessStopped(cv, lock, stop, d);
}

std::atomic<std::shared_ptr<const ConfigSource>>& Source() {
  static NoDestructor<std::atomic<std::shared_ptr<const ConfigSource>>> source;
  return *source;
}

// The access-key watch: never ends while the process runs. The key only changes with the
// configuration, so between two changes it sleeps. A source set later is read at the next
// change; whoever sets one and needs its key at once resets the license itself.
void run(std::stop_token stop) {
  LicenseWatch watch;
  AccessKeyReport report;  // without a usable key the agent cannot connect: say why
  std::uint64_t seen = 0;
  do {
    seen = config::ConfigGeneration();  // before the read, so a change during it is not slept through
    PanicLogger([&] {
      if (auto conf = CurrentConfig()) {
        report.Step(conf->License);
        watch.Step(*conf);
      }
    });
  } while (config::WaitForConfigChange(stop, seen));
}

struct MasterHolder {
  SecurityMaster master;
  std::jthread watch{run};  // after the record it works on
};

}  // namespace

SecurityMaster& GetSecurityMaster() {
  static NoDestructor<MasterHolder> holder;
  return holder->master;
}

SecuritySession& GetSecuritySession() {
  static NoDestructor<SecuritySession> session;
  return *session;
}

void SetConfigSource(ConfigSource source) {
  if (!source) {
    Source().store(nullptr);
    return;
  }
  Source().store(std::make_shared<const ConfigSource>(std::move(source)));
}

std::shared_ptr<const config::Config> CurrentConfig() {
  auto source = Source().load();
  if (source) return (*source)();
  return config::GetConfig();
}

void LicenseWatch::Step(const config::Config& conf) {
  if (conf.License.empty() || conf.License == last_) return;
  GetSecurityMaster().resetLicense(conf.License, conf.CypherLevel);
  last_ = conf.License;
}

void SecurityMaster::WaitForInit() const {
  while (!Cypher.Load()) std::this_thread::sleep_for(kInitPoll);
}

bool SecurityMaster::WaitForInitFor(double seconds) const {
  using namespace std::chrono;
  const auto deadline =
      steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
  for (;;) {
    if (Cypher.Load()) return true;
    auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, kInitPoll));
  }
}

bool SecurityMaster::WaitForInit(std::stop_token stop) const {
  for (;;) {
    if (Cypher.Load()) return true;
    if (!SleepFor(stop, kInitPoll)) return false;
  }
}

}  // namespace ostrel::secure
