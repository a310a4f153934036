/*
 * Checks the process-wide side of the configuration: where the file is looked for, the line
 * separator, the exit function and the shared record that GetConfig hands out. Environment
 * variables are changed through EnvGuard, whose destructor puts them back, while the separator and
 * exit function are set back by hand. That matters because later tests in the same process would
 * see what is left behind.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.h"

namespace ostrel::config {
namespace {

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv runs, as the pointer from getenv may not outlive a
    // change to the variable. An unset variable leaves old_ empty, which differs from a variable
    // set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// An empty variable counts as unset. The directory is returned as written, so "/opt/ostrel/" keeps
// its slash, yet the joined path gets no second one.
TEST(ConfigFile, LocationFromTheEnvironment) {
  struct Case {
    std::optional<std::string> home, name;
    std::string file, dir;
  } cases[] = {
      {std::nullopt, std::nullopt, "ostrel.conf", "."},
      {std::nullopt, "agent.conf", "agent.conf", "."},
      {"", "", "ostrel.conf", "."},
      {"/opt/ostrel", std::nullopt, "/opt/ostrel/ostrel.conf", "/opt/ostrel"},
      {"/opt/ostrel/", "conf/a.conf", "/opt/ostrel/conf/a.conf", "/opt/ostrel/"},
      {"rel", "a.conf", "rel/a.conf", "rel"},
  };
  for (const auto& c : cases) {
    EnvGuard home("OSTREL_HOME", c.home);
    EnvGuard name("OSTREL_CONFIG", c.name);
    EXPECT_EQ(GetConfFile(), c.file) << c.home.value_or("(unset)") << " " << c.name.value_or("(unset)");
    EXPECT_EQ(OstrelHome(), c.dir);
    EXPECT_EQ(GetOstrelHome(), c.dir);
  }
}

TEST(ConfigFile, LineSeparatorAndExitFunction) {
  EXPECT_EQ(LineSeparator(), "\n");
  SetLineSeparator("\r\n");
  EXPECT_EQ(LineSeparator(), "\r\n");
  SetLineSeparator("\n");
  int status = -1;
  SetExitFunction([&status](int s) { status = s; });
  ExitProcess(1);
  SetExitFunction(nullptr);
  EXPECT_EQ(status, 1);
}

TEST(ConfigFile, ProcessWideConfigurationIsCreatedOnFirstUse) {
  auto dir = std::filesystem::temp_directory_path() / ("ostrel-global-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ostrel.conf") << "license=global\n";
  EnvGuard home("OSTREL_HOME", dir.string());
  EnvGuard name("OSTREL_CONFIG", std::nullopt);
  auto first = GetConfig();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Enabled);
  EXPECT_TRUE(AllProperties().has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::config
