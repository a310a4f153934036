// The process's name resolver: every dial (the collection server, down-check targets,
// peers, port checks) looks names up here. On top of the single lookups it keeps one bad
// name from touching the others:
//  - one lookup per name at a time: callers asking for a name being looked up wait for
//    that lookup (each until its own deadline) instead of starting another;
//  - a lookup ends by its caller's deadline and takes no thread of its own with it;
//  - a name whose lookup failed fails again at once for a short while, a while that
//    doubles with every failure in a row (1 s up to 30 s), so a dead name costs one
//    lookup per while, not one per target and pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

using Addresses = std::vector<std::string>;

inline constexpr std::chrono::milliseconds kFailedNameFirstWait{1000};
inline constexpr std::chrono::milliseconds kFailedNameLongestWait{30000};
// Failed names remembered at most; older ones are forgotten first.
inline constexpr std::size_t kMaxFailedNames = 1024;

class NameResolver {
 public:
  using Clock = std::chrono::steady_clock;
  // One lookup of a name within the deadline.
  using Lookup = std::function<Result<Addresses>(const std::string& host, Clock::time_point deadline)>;

  explicit NameResolver(Lookup lookup, std::function<Clock::time_point()> now = Clock::now);
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  Result<Addresses> Resolve(const std::string& host, Clock::time_point deadline);

  // Lookups running now (one per name), and callers waiting for one of them.
  std::size_t Running();
  std::size_t Waiting();

 private:
  struct Flight {
    bool done = false;
    std::size_t waiting = 0;
    Result<Addresses> result = Error("name lookup not finished");
  };
  struct Failure {
    std::string message;
    int count = 0;
    Clock::time_point until;
  };
  void Remember(const std::string& host, const Result<Addresses>& result);

  Lookup lookup_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::map<std::string, Failure> failures_;
};

// The process's resolver over LookupHost with the system's name servers.
Result<Addresses> ResolveHost(const std::string& host, std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::platform
