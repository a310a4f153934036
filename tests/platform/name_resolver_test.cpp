// The resolver's bookkeeping over a scripted lookup and clock: one lookup per name at a
// time, deadlines that hold for waiting callers, and failed names answered from memory
// for a while that doubles.
#include "platform/name_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = NameResolver::Clock;

// A lookup that blocks until released, counting its calls per name.
class ScriptedLookup {
 public:
  Result<Addresses> operator()(const std::string& host, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ++calls_[host];
    changed_.notify_all();
    if (!changed_.wait_until(lock, deadline, [&] { return released_.contains(host); })) {
      return Error("name lookup took longer than the time-out");
    }
    return released_.at(host);
  }
  void Release(const std::string& host, Result<Addresses> result) {
    std::lock_guard lock(mutex_);
    released_.insert_or_assign(host, std::move(result));
    changed_.notify_all();
  }
  void Forget(const std::string& host) {
    std::lock_guard lock(mutex_);
    released_.erase(host);
  }
  int Calls(const std::string& host) {
    std::lock_guard lock(mutex_);
    return calls_[host];
  }
  void WaitForCalls(const std::string& host, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return calls_[host] >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  std::map<std::string, Result<Addresses>> released_;
};

TEST(NameResolver, CallersOfOneNameShareOneLookup) {
  ScriptedLookup lookup;
  NameResolver resolver([&](const std::string& h, Clock::time_point d) { return lookup(h, d); });
  std::vector<std::future<Result<Addresses>>> callers;
  for (int i = 0; i < 20; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return resolver.Resolve("db.example", Clock::now() + 10s); }));
  }
  lookup.WaitForCalls("db.example", 1);
  for (int i = 0; i < 500 && resolver.Waiting() < 19; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(resolver.Waiting(), 19u);
  // Another name is not held up by the one being looked up.
  lookup.Release("web.example", Addresses{"10.0.0.7"});
  auto other = resolver.Resolve("web.example", Clock::now() + 10s);
  ASSERT_TRUE(other.Ok());
  EXPECT_EQ(*other, Addresses{"10.0.0.7"});
  lookup.Release("db.example", Addresses{"10.0.0.5", "::1"});
  for (auto& c : callers) {
    auto got = c.get();
    ASSERT_TRUE(got.Ok()) << got.Err().Message();
    EXPECT_EQ(*got, (Addresses{"10.0.0.5", "::1"}));
  }
  EXPECT_EQ(lookup.Calls("db.example"), 1);
  EXPECT_EQ(resolver.Running(), 0u);
}

// A caller waiting on someone else's lookup still leaves at its own deadline.
TEST(NameResolver, WaitingCallerKeepsItsOwnDeadline) {
  ScriptedLookup lookup;
  NameResolver resolver([&](const std::string& h, Clock::time_point d) { return lookup(h, d); });
  auto first = std::async(std::launch::async, [&] { return resolver.Resolve("slow.example", Clock::now() + 10s); });
  lookup.WaitForCalls("slow.example", 1);
  auto second = resolver.Resolve("slow.example", Clock::now() + 50ms);
  ASSERT_FALSE(second.Ok());
  EXPECT_EQ(second.Err().Message(), "name lookup took longer than the time-out");
  lookup.Release("slow.example", Addresses{"10.0.0.9"});
  EXPECT_TRUE(first.get().Ok());
}

// A failed name fails again at once, without a lookup, for 1 s, then 2 s, 4 s ... up to
// 30 s after each further failure; one success forgets the failures.
TEST(NameResolver, FailedNamesAreAnsweredFromMemoryForAWhileThatDoubles) {
  ScriptedLookup lookup;
  Clock::time_point now{};
  NameResolver resolver([&](const std::string& h, Clock::time_point) { return lookup(h, Clock::now() + 5s); },
                        [&] { return now; });
  const auto far = Clock::now() + 10s;
  lookup.Release("gone.example", Error("Domain name not found"));
  int expected_calls = 0;
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    auto got = resolver.Resolve("gone.example", far);
    ++expected_calls;
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Message(), "Domain name not found");
    EXPECT_EQ(lookup.Calls("gone.example"), expected_calls);
    now += wait - 1ms;
    EXPECT_FALSE(resolver.Resolve("gone.example", far).Ok());
    EXPECT_EQ(lookup.Calls("gone.example"), expected_calls) << "looked up again within " << wait.count() << " s";
    now += 1ms;
  }
  lookup.Release("gone.example", Addresses{"10.0.0.1"});
  EXPECT_TRUE(resolver.Resolve("gone.example", far).Ok());
  lookup.Release("gone.example", Error("Domain name not found"));
  EXPECT_FALSE(resolver.Resolve("gone.example", far).Ok());
  now += 1s;  // back to the first, short while
  EXPECT_FALSE(resolver.Resolve("gone.example", far).Ok());
  EXPECT_EQ(lookup.Calls("gone.example"), expected_calls + 3);
}

}  // namespace
}  // namespace ostrel::platform
