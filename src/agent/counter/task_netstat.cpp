/*
 * Counts the host's TCP sockets by state on a background thread and packs the latest counts on
 * request. CountTcpStates tallies one table read, PublishNetstatCounts stores the tally as a
 * complete snapshot, and process reads it through NetstatCounts, so a pack normally costs no table
 * read; the first call counts once itself through Init. Snapshots change hands through an atomic
 * pointer, while mutex_ covers started_ and last_count_.
 */
#include "agent/counter/task_netstat.h"

#include <atomic>
#include <chrono>
#include <string_view>

#include "lang/pack/tag_count_pack.h"
#include "osinfo/pdh/rate_cache.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "security/security_master.h"
#include "util/ip_util.h"
#include "util/log.h"
#include "util/monotonic_clock.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

// Indexed by state minus kListen, so the order must follow the numeric order of the states, from
// listen (index 0) to time-wait (index 9).
const char* const kStateKeys[] = {
    "NETSTAT_LISTEN",    "NETSTAT_SYN_SENT",   "NETSTAT_SYN_RECV", "NETSTAT_ESTABLISHED", "NETSTAT_FIN_WAIT1",
    "NETSTAT_FIN_WAIT2", "NETSTAT_CLOSE_WAIT", "NETSTAT_CLOSING",  "NETSTAT_LAST_ACK",    "NETSTAT_TIME_WAIT",
};

// The counting schedule and the counts' life run on the monotonic clock: a step of the
// system time must not stop the counting for the length of the step.
std::int64_t MonotonicSeconds() { return MonotonicNow() / 1000; }

// Counts older than this are not reported (the counting thread has stopped counting).
constexpr std::int64_t kCountsLifeMs = 60'000;

// The counts and their time sit in one object, so a reader can't pair new counts with an old age.
struct CountsSnapshot {
  std::shared_ptr<const std::map<std::string, std::int64_t>> counts;
  std::int64_t stored_ms = 0;  // the monotonic clock
};

// NoDestructor keeps the pointer alive through process exit, when a thread could still be using
// it.
std::atomic<std::shared_ptr<const CountsSnapshot>>& Counts() {
  static NoDestructor<std::atomic<std::shared_ptr<const CountsSnapshot>>> counts;
  return *counts;
}

}  // namespace

std::string NetstatKey(std::uint32_t state) {
  // The range check also guards the array index: a state below kListen or above kTimeWait is
  // counted as unknown.
  if (state >= platform::tcpstate::kListen && state <= platform::tcpstate::kTimeWait)
    return kStateKeys[state - platform::tcpstate::kListen];
  return "NETSTAT_UNKNOWN";
}

// A failed read stays an error, while a successful read of no sockets gives an empty map, which is
// later published as zeros.
Result<std::map<std::string, std::int64_t>> CountTcpStates(const Result<std::vector<std::uint32_t>>& states) {
  if (!states) return states.Err();
  std::map<std::string, std::int64_t> counts;
  for (std::uint32_t state : *states) counts[NetstatKey(state)]++;
  return counts;
}

// On failure nothing is published, so the previous snapshot stays readable until it reaches its
// age limit.
Error UpdateNetstat() {
  auto counts = CountTcpStates(platform::GetTcpStates());
  if (!counts) return counts.Err();
  PublishNetstatCounts(*counts);
  return Error();
}

std::shared_ptr<const std::map<std::string, std::int64_t>> NetstatCounts() {
  auto snapshot = Counts().load();
  // At exactly 60,000 ms the snapshot already counts as expired.
  if (!snapshot || MonotonicNow() - snapshot->stored_ms >= kCountsLifeMs) return nullptr;
  return snapshot->counts;
}

void PublishNetstatCounts(const std::map<std::string, std::int64_t>& counts) {
  // Every key is there, so a state that emptied reads 0 rather than its last count.
  auto all = std::make_shared<std::map<std::string, std::int64_t>>();
  for (const char* key : kStateKeys) (*all)[key] = 0;
  (*all)["NETSTAT_UNKNOWN"] = 0;
  for (const auto& [key, n] : counts) (*all)[key] = n;
  // The map is complete before the store, and a reader that loaded the previous snapshot keeps it
  // alive through its own pointer.
  Counts().store(std::make_shared<const CountsSnapshot>(CountsSnapshot{std::move(all), MonotonicNow()}));
}

std::int64_t NetstatSleepSeconds(std::int64_t now, std::int64_t last_count, std::int64_t interval) {
  // With a count at 70 and an interval of 60, a call at 100 gives 30 seconds; at 130 or later the
  // count is due and the result is the fixed 10.
  if (last_count + interval > now) return last_count + interval - now;
  return 10;
}

TaskNetstat::TaskNetstat() = default;

TaskNetstat::~TaskNetstat() {
  // Without Init there is no thread to stop. The join itself happens when counter_ is destroyed,
  // after this body.
  if (counter_.joinable()) {
    counter_.request_stop();
    wake_.notify_all();
  }
}

void TaskNetstat::overrideInterval(int seconds) { Task::overrideInterval(seconds); }

void TaskNetstat::Init() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  // A failed first count does not prevent the thread from starting; later rounds try again.
  if (Error e = UpdateNetstat()) log::Debug("UpdateNetstat", e);
  last_count_ = MonotonicSeconds();
  counter_ = std::jthread([this](std::stop_token stop) {
    platform::NameThisThread("netstat-count");
    countLoop(stop);
  });
  started_ = true;
}

void TaskNetstat::countLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    PanicLogger([&] {
      Safe("tasknetstat", [&] {
        std::int64_t now = MonotonicSeconds();
        // Read anew each round, so an override takes effect from the next round and does not
        // shorten a wait already running.
        std::int64_t interval = IntervalOverride >= 1 ? IntervalOverride.load() : 60;
        std::int64_t last;
        {
          std::lock_guard lock(mutex_);
          last = last_count_;
        }
        std::unique_lock lock(mutex_);
        platform::WaitUnlessStopped(wake_, lock, stop,
                                    std::chrono::seconds(NetstatSleepSeconds(now, last, interval)));
        // Released while the table is read, so that process, which takes the same mutex, need not
        // wait for the count.
        lock.unlock();
        // This leaves only the lambda; the loop condition then ends the thread.
        if (stop.stop_requested()) return;
        if (Error e = UpdateNetstat()) log::Debug("UpdateNetstat", e);
        lock.lock();
        last_count_ = now;
      });
    });
  }
}

std::unique_ptr<Pack> TaskNetstat::process(std::int16_t, std::int64_t pcode, std::int32_t oid,
                                           std::int64_t now) {
  std::unique_ptr<TagCountPack> pack;
  Safe("tasknetstat", [&] {
    bool started;
    {
      std::lock_guard lock(mutex_);
      started = started_;
    }
    // Called after the lock's scope has closed, because Init takes the same non-recursive mutex.
    if (!started) Init();
    auto& master = secure::GetSecurityMaster();
    auto p = std::make_unique<TagCountPack>();
    p->Pcode = pcode;
    p->Oid = oid;
    p->Time = now;
    p->Category = "sm_netstat";
    p->PutTag("oid", master.OID.load());
    p->PutTags("oname", master.Oname());
    p->PutTags("ip", iputil::ToStringFrInt(master.IP));
    p->PutTags("public_ip", iputil::ToStringFrInt(master.PUBLIC_IP));
    const std::pair<const char*, const char*> fields[] = {
        {"netstat_Unknown", "NETSTAT_UNKNOWN"},     {"netstat_Established", "NETSTAT_ESTABLISHED"},
        {"netstat_Syn_Sent", "NETSTAT_SYN_SENT"},   {"netstat_Syn_Recv", "NETSTAT_SYN_RECV"},
        {"netstat_Fin_Wait1", "NETSTAT_FIN_WAIT1"}, {"netstat_Fin_Wait2", "NETSTAT_FIN_WAIT2"},
        {"netstat_Time_Wait", "NETSTAT_TIME_WAIT"}, {"netstat_Close_Wait", "NETSTAT_CLOSE_WAIT"},
        {"netstat_Last_Ack", "NETSTAT_LAST_ACK"},   {"netstat_Listen", "NETSTAT_LISTEN"},
        {"netstat_Closing", "NETSTAT_CLOSING"},     {"Server_Filedescriptors", "TotalFileDescriptors"},
    };
    auto counts = NetstatCounts();  // one snapshot for the whole pack
    for (const auto& [field, key] : fields) {
      std::int64_t n = 0;
      // Only the "TotalFileDescriptors" key lacks the prefix, so it alone is read from the pdh
      // cache. State fields stay 0 when there is no current snapshot.
      if (!std::string_view(key).starts_with("NETSTAT_")) {
        n = pdh::GetIntValue(key);
      } else if (counts) {
        if (auto it = counts->find(key); it != counts->end()) n = it->second;
      }
      p->Put(field, n);
    }
    pack = std::move(p);
  });
  return pack;
}

}  // namespace ostrel::counter
