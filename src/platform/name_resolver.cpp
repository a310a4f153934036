/*
 * Lets simultaneous callers for one host share a single lookup, and holds back failed names for a
 * growing time. Resolve answers from an unexpired failure first, then joins a running flight, and
 * otherwise does the lookup itself. One mutex guards both maps, and Remember must be called with
 * it held.
 */
#include "platform/name_resolver.h"

#include <algorithm>

#include "platform/name_lookup.h"
#include "util/no_destructor.h"

namespace ostrel::platform {

NameResolver::NameResolver(Lookup lookup, std::function<Clock::time_point()> now)
    : lookup_(std::move(lookup)), now_(std::move(now)) {}

std::size_t NameResolver::Running() {
  std::lock_guard lock(mutex_);
  return flights_.size();
}

std::size_t NameResolver::Waiting() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [host, flight] : flights_) n += flight->waiting;
  return n;
}

void NameResolver::Remember(const std::string& host, const Result<Addresses>& result) {
  if (result) {
    failures_.erase(host);
    return;
  }
  const auto now = now_();
  // At the limit, expired entries go first; if none had expired, the one that ends soonest makes
  // room.
  if (failures_.size() >= kMaxFailedNames && !failures_.contains(host)) {
    std::erase_if(failures_, [&](const auto& f) { return f.second.until <= now; });
    if (failures_.size() >= kMaxFailedNames) {
      auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                     [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
      failures_.erase(oldest);
    }
  }
  Failure& f = failures_[host];
  f.message = result.Err().Message();
  // The wait doubles with each failure in a row: 1, 2, 4 times the first wait, up to the longest.
  // Capping the count at 16 bounds the shift, and a success erases the entry.
  f.count = std::min(f.count + 1, 16);
  auto wait = kFailedNameFirstWait * (1LL << (f.count - 1));
  f.until = now + std::min<std::chrono::milliseconds>(wait, kFailedNameLongestWait);
}

Result<Addresses> NameResolver::Resolve(const std::string& host, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (auto f = failures_.find(host); f != failures_.end() && now_() < f->second.until) {
    return Error(f->second.message);
  }
  if (auto running = flights_.find(host); running != flights_.end()) {
    // Someone is looking this name up already: its answer is ours too.
    std::shared_ptr<Flight> flight = running->second;
    // The local shared_ptr keeps the flight alive after its owner erases it from the map.
    ++flight->waiting;
    const bool done = finished_.wait_until(lock, deadline, [&] { return flight->done; });
    --flight->waiting;
    if (!done) return Error("name lookup took longer than the time-out");
    return flight->result;
  }
  auto flight = std::make_shared<Flight>();
  flights_[host] = flight;
  // The lookup runs unlocked so that other hosts can proceed and callers for this one can join.
  lock.unlock();
  Result<Addresses> result = Error("name lookup failed");
  try {
    result = lookup_(host, deadline);
  } catch (const std::exception& e) {
    // Turned into a result so that the flight still finishes and its waiters wake.
    result = Error(std::string("name lookup failed: ") + e.what());
  }
  lock.lock();
  flight->result = result;
  flight->done = true;
  flights_.erase(host);
  Remember(host, result);
  // All flights share this condition variable, so each waiter rechecks its own flight's done flag.
  finished_.notify_all();
  return result;
}

Result<Addresses> ResolveHost(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  // Kept to the end of the process: dials may still run while it exits.
  static NoDestructor<NameResolver> resolver(
      [](const std::string& name, NameResolver::Clock::time_point d) { return LookupHost(name, d); });
  return resolver->Resolve(host, deadline);
}

}  // namespace ostrel::platform
