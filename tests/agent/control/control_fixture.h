// A control processor over a configuration file, agent home and script directory of its
// own, with every pack it would send captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/control/control_processor.h"
#include "agent/data/data_channels.h"
#include "lang/pack/param_pack.h"
#include "security/security_master.h"
#include "util/temp_dir.h"

namespace ostrel::control::testing {

using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// Packs handed to the data channels, with their sending mode.
class SentPacks {
 public:
  // The sender is set for the whole process and points at this object, so two live instances would
  // take packs from each other. The lock is needed because a handler may send while the test
  // thread reads.
  SentPacks() {
    data::SetPackSender([this](std::uint8_t flag, std::unique_ptr<Pack> pack) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(flag, std::move(pack));
    });
  }
  // Takes the sender out again, since it would otherwise refer to a destroyed object.
  ~SentPacks() { data::SetPackSender(nullptr); }

  // Hands the packs over and leaves the list empty, so the next call gives only what was sent in
  // between.
  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> Take() {
    std::lock_guard lock(mutex_);
    return std::move(sent_);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> sent_;
};

// Process() and Reply() are the way through the fixture: they pass a request to the processor and
// collect what it sent. The parts are built in SetUp(), not in the constructor, so a derived
// fixture can set time_limit_ and runner_ beforehand.
class ControlTest : public ::testing::Test {
 public:
  static std::unique_ptr<ParamPack> Request(std::int32_t id, std::int64_t request = 77) {
    auto p = std::make_unique<ParamPack>();
    p->Id = id;
    p->Request = request;
    return p;
  }

 protected:
  static constexpr std::int64_t kPcode = 1234567;
  static constexpr std::int32_t kOid = -99;

  // The security master is shared by the whole process, so its two values are saved before the
  // body overwrites them, and the destructor puts them back for the tests that follow.
  ControlTest()
      : pcode_before_(secure::GetSecurityMaster().PCODE), oid_before_(secure::GetSecurityMaster().OID) {
    std::filesystem::create_directories(ScriptDir());
    auto& master = secure::GetSecurityMaster();
    master.PCODE = kPcode;
    master.OID = kOid;
  }
  ~ControlTest() override {
    auto& master = secure::GetSecurityMaster();
    master.PCODE = pcode_before_;
    master.OID = oid_before_;
  }

  void SetUp() override {
    // store_ is still null here, so this call only writes the file; the Reload() further down is
    // the first to read it.
    WriteConfig("license=abc\nostrel.server.host=127.0.0.1\nsample_type=full\n");
    config::ConfigStoreOptions o;
    o.path = [this] { return ConfPath(); };
    // The store gets its time from now_ms_, which moves only when a test calls Reload().
    o.now_ms = [this] { return now_ms_; };
    // A fatal message or a request to exit becomes a test failure instead of ending the test
    // program.
    o.write_fatal = [](const std::string& m) { ADD_FAILURE() << "fatal: " << m; };
    o.exit_process = [](int status) { ADD_FAILURE() << "exit " << status; };
    store_ = std::make_unique<config::ConfigStore>(o);
    Reload();
    RemoteCmdOptions r;
    r.script_dir = ScriptDir();
    r.time_limit = time_limit_;
    // With an empty runner_ the default of the options stays in place.
    if (runner_) r.run = runner_;
    remote_ = std::make_unique<RemoteCmd>(Access(), r);
    ControlOptions c;
    c.config = Access();
    c.remote = remote_.get();
    c.update_peers = [this](std::shared_ptr<MapValue> peers) { peer_updates_.push_back(std::move(peers)); };
    // Runs the work at once on the calling thread, so a peer update is finished when Process()
    // returns and tests need not wait.
    c.start_task = [this](std::function<void()> work) {
      ++tasks_started_;
      work();
    };
    processor_ = std::make_unique<ControlProcessor>(c);
  }

  ConfigAccess Access() { return ConfigAccess(*store_, home_.path().string()); }
  std::string ConfPath() const { return home_.File("ostrel.conf"); }
  std::string ScriptDir() const { return (scripts_.path() / "script").string(); }

  // Writes the configuration file with a new modification second and reloads it.
  void WriteConfig(const std::string& text) {
    WriteFile(ConfPath(), text);
    // Each write is dated one second after the last, from 1'700'000'001 on, so that writes in
    // quick succession still differ in modification time.
    auto sys = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000 + ++mod_seconds_));
    std::filesystem::last_write_time(ConfPath(), std::chrono::file_clock::from_sys(sys));
    if (store_) Reload();
  }
  void Reload() {
    // The clock goes forward before the step: the first reload runs at 13000, the next at 16000.
    now_ms_ += 3000;
    store_->ReloadStep();
  }

  // A script in the script directory (or at path when it is absolute).
  std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = name.starts_with("/") ? name : ScriptDir() + "/" + name;
    // Needed for an absolute path, whose directory may not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Processes the request and gives the replies it sent (events of scripts are kept apart).
  std::vector<std::unique_ptr<ParamPack>> Process(std::unique_ptr<ParamPack> request) {
    processor_->Process(std::move(request));
    std::vector<std::unique_ptr<ParamPack>> replies;
    for (auto& [flag, pack] : sent_.Take()) {
      EXPECT_EQ(flag, data::kFlagSecure);
      if (auto* param = dynamic_cast<ParamPack*>(pack.get())) {
        // Ownership moves from the base pointer to one of the derived type. param still refers to
        // the same object, so nothing may throw away or reuse pack between the cast and this line.
        pack.release();
        replies.emplace_back(param);
      } else {
        others_.push_back(std::move(pack));
      }
    }
    return replies;
  }

  // The one reply to the request.
  std::unique_ptr<ParamPack> Reply(std::unique_ptr<ParamPack> request) {
    auto replies = Process(std::move(request));
    EXPECT_EQ(replies.size(), 1u);
    // After a failed expectation an empty pack is returned, so the caller can go on reading fields
    // without a null pointer.
    return replies.empty() ? std::make_unique<ParamPack>() : std::move(replies.front());
  }

  std::int64_t pcode_before_;
  std::int32_t oid_before_;
  TempDir home_;
  TempDir scripts_;
  SentPacks sent_;
  std::int64_t now_ms_ = 10'000;
  int mod_seconds_ = 0;
  std::chrono::milliseconds time_limit_{10000};
  std::function<platform::ProcessOutcome(const platform::ProcessRequest&)> runner_;
  // The order of these three members matters. They are destroyed in reverse, so the processor goes
  // before remote_, to which it was given a raw pointer, and store_ goes last.
  std::unique_ptr<config::ConfigStore> store_;
  std::unique_ptr<RemoteCmd> remote_;
  std::unique_ptr<ControlProcessor> processor_;
  std::vector<std::shared_ptr<MapValue>> peer_updates_;
  int tasks_started_ = 0;
  std::vector<std::unique_ptr<Pack>> others_;  // packs other than replies (script events)
};

}  // namespace ostrel::control::testing
