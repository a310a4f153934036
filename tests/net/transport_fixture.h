// A transport of its own for each test: a configuration the test changes at
// will, short pauses, an agent clock the test owns, fresh security records
// and a loopback server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config_values.h"
#include "lang/license/license.h"
#include "lang/pack/param_pack.h"
#include "net/test_server.h"
#include "net/transport.h"
#include "security/security_master.h"

namespace ostrel::net::testing {

inline constexpr std::int64_t kPcode = 4242;

// The project's security key shared by every transport test.
inline Bytes ProjectKey() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x30 + i * 7);
  return key;
}

inline std::string AccessKeyText() { return license::Make(kPcode, ProjectKey()); }

// The records as the first handshake finds them, with the access key (by
// default the tests' own) read at the given level.
inline void ResetSecurityRecords(int level, const std::string& accessKey = AccessKeyText()) {
  auto& master = secure::GetSecurityMaster();
  master.OID = 0;
  master.IP = 0;
  master.PUBLIC_IP = 0;
  master.ONAME.Store("");
  master.resetLicense(accessKey, level);
  auto& session = secure::GetSecuritySession();
  session.TRANSFER_KEY = 0;
  session.HIDE_KEY = 0;
  session.SECURE_KEY.StorePtr(nullptr);
  session.Cypher.StorePtr(nullptr);
}

inline std::unique_ptr<ParamPack> Param(std::int32_t id) {
  auto pack = std::make_unique<ParamPack>();
  pack->Pcode = kPcode;
  pack->Oid = 1;  // set, so the sender leaves the header as built
  pack->Id = id;
  pack->PutString("note", "pack " + std::to_string(id));
  return pack;
}

inline std::int32_t IdOf(const Received& r) {
  auto* p = dynamic_cast<const ParamPack*>(r.pack.get());
  return p ? p->Id : -1;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secure::SetValuesWriter([](const std::map<std::string, std::string>&) { return Error(); });
    config::Config base = *config::BuildConfig(properties::Properties{}, config::Config{});
    base.OstrelHost = {"127.0.0.1"};
    base.CypherLevel = 128;
    base.IPReg = true;
    base.Oname = "transport-test";
    conf_.store(std::make_shared<const config::Config>(base));
  }

  void TearDown() override { secure::SetValuesWriter(nullptr); }

  // Starts a server at the configured level on host (a fresh port unless given).
  std::unique_ptr<TestServer> StartServer(const std::string& host = "127.0.0.1", int port = 0,
                                          ServerOptions options = {}) {
    options.host = host;
    options.port = port;
    options.pcode = kPcode;
    options.secure_key = ProjectKey();
    auto server = std::make_unique<TestServer>(options);
    Error e = server->Start();
    EXPECT_FALSE(e) << e.Message();
    return server;
  }

  void SetConfig(const std::function<void(config::Config&)>& change) {
    auto next = std::make_shared<config::Config>(*conf_.load());
    change(*next);
    conf_.store(std::move(next));
  }

  // Fast pauses; the keep-alive and the liveness check stay out of the way
  // unless a test wants them.
  static Timings Fast() {
    using std::chrono::milliseconds;
    Timings t;
    t.connect_retry = milliseconds(50);
    t.time_sync_interval = milliseconds(50);
    t.keep_alive = std::chrono::hours(1);
    t.liveness_interval = std::chrono::hours(1);
    t.io_timeout = milliseconds(5000);
    t.connection_poll = milliseconds(20);
    t.dial_timeout = milliseconds(5000);
    return t;
  }

  TransportOptions Options(Timings timings = Fast()) {
    TransportOptions o;
    o.config = [this] { return conf_.load(); };
    o.timings = timings;
    o.now = [this] { return fixed_now_ ? fixed_now_.load() : RealMillis() + delta_.load(); };
    o.adjust_clock = [this](std::int64_t d) {
      delta_ += d;
      std::lock_guard lock(mutex_);
      adjustments_.push_back(d);
    };
    return o;
  }

  std::vector<std::int64_t> Adjustments() {
    std::lock_guard lock(mutex_);
    return adjustments_;
  }

  std::atomic<std::shared_ptr<const config::Config>> conf_;
  std::atomic<std::int64_t> delta_{0};
  std::atomic<std::int64_t> fixed_now_{0};  // non-zero: the agent clock stands still here
  std::mutex mutex_;
  std::vector<std::int64_t> adjustments_;
};

}  // namespace ostrel::net::testing
