// A collector on an ephemeral loopback port with a fresh access key, which
// records every event it reports so that a test can wait for one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "collector/server.h"
#include "lang/license/license.h"

namespace ostrel::collector::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr std::int64_t kTestPcode = 4242;

class RunningCollector {
 public:
  // `tweak` may change the options before the server starts.
  explicit RunningCollector(int cypher_level = 128, const std::function<void(ServerOptions&)>& tweak = {}) {
    auto key = license::NewSecureKey(cypher_level > 0 ? cypher_level : 128);
    EXPECT_TRUE(key.Ok());
    secure_key_ = *key;
    license_ = license::Make(kTestPcode, secure_key_);
    ServerOptions options;
    options.license = license_;
    options.cypher_level = cypher_level;
    options.on_event = [this](const json& event) { Record(event); };
    if (tweak) tweak(options);
    server_ = std::make_unique<Server>(std::move(options));
    Error e = server_->Start();
    EXPECT_FALSE(e) << e.Message();
  }
  ~RunningCollector() { server_->Stop(); }

  Server& server() { return *server_; }
  const std::string& license() const { return license_; }
  const Bytes& secure_key() const { return secure_key_; }
  std::int64_t pcode() const { return kTestPcode; }
  int port() const { return server_->Port(); }

  // The first recorded event (earlier ones included) that matches, waiting up
  // to `timeout` for it.
  std::optional<json> WaitFor(const std::function<bool(const json&)>& match,
                              std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    std::optional<json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const json& e : events_) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The first event of a kind on a connection (any connection for conn 0).
  std::optional<json> WaitForEvent(const std::string& kind, int conn = 0,
                                   std::chrono::milliseconds timeout = 5s) {
    return WaitFor(
        [&](json e) { return e.value("event", "") == kind && (conn == 0 || e.value("conn", 0) == conn); },
        timeout);
  }

  std::vector<json> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  void Record(const json& event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(event);
    }
    cv_.notify_all();
  }

  std::string license_;
  Bytes secure_key_;
  std::unique_ptr<Server> server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

// A test with one collector at level 128.
class CollectorFixture : public ::testing::Test {
 protected:
  RunningCollector collector;
};

}  // namespace ostrel::collector::testing
