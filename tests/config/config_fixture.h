// A configuration store on a file in a fresh directory, with a hand-moved clock and the
// process exit caught.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "config/config_store.h"

namespace ostrel::config::testing {

class ConfigFileTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSecond = 1'700'000'000;  // a modification time, Unix seconds

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "ostrel.conf").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ConfigStoreOptions Options(platform::FileSystem* fs = nullptr) {
    ConfigStoreOptions o;
    o.path = [this] { return path_; };
    o.fs = fs;
    o.now_ms = [this] { return now_ms_; };
    o.write_fatal = [this](const std::string& m) { fatal_messages_.push_back(m); };
    o.exit_process = [this](int status) { exit_statuses_.push_back(status); };
    return o;
  }

  // Writes the file and gives it the modification second.
  void WriteFile(const std::string& text, std::int64_t mod_second) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    SetModSecond(mod_second);
  }
  void SetModSecond(std::int64_t mod_second) {
    auto sys = std::chrono::sys_seconds(std::chrono::seconds(mod_second));
    std::filesystem::last_write_time(path_, std::chrono::file_clock::from_sys(sys));
  }
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Moves the clock past the reload spacing and runs one reload step.
  void Reload(ConfigStore& store) {
    now_ms_ += 3000;
    store.ReloadStep();
  }

  std::filesystem::path dir_;
  std::string path_;
  std::int64_t now_ms_ = 50'000;
  std::vector<std::string> fatal_messages_;
  std::vector<int> exit_statuses_;
};

}  // namespace ostrel::config::testing
