// The reload loop on the host's file system: asleep while the file stays as it is, and a
// change read a pause after it, not at the next minute's look.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/config_store.h"
#include "platform/stop_wait.h"
#include "util/temp_dir.h"

namespace ostrel::config {
namespace {

using namespace std::chrono_literals;

// Waits for the next publication after `seen`, giving up after 20 s (the loop's unwatched
// look comes only after a minute, so giving up means the change was not noticed).
bool WaitForPublication(ConfigStore& store, std::uint64_t seen) {
  std::stop_source give_up;
  std::jthread watchdog([&](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (platform::WaitUnlessStopped(cv, lock, done, 20s)) give_up.request_stop();
  });
  return store.WaitForPropsChange(give_up.get_token(), seen);
}

TEST(ConfigWatch, ChangesOfTheFileAreReadAPauseAfterThem) {
  testing::TempDir dir;
  const std::string path = dir.File("ostrel.conf");
  testing::WriteFile(path, "license=first\n");
  std::atomic<std::int64_t> clock_ms{0};
  ConfigStoreOptions options;
  options.path = [&] { return path; };
  options.now_ms = [&] { return clock_ms += 3000; };  // no look is held off by the spacing
  options.interval = 50ms;
  ConfigStore store(options);
  store.Start();
  ASSERT_TRUE(WaitForPublication(store, 0));
  EXPECT_EQ(store.Get()->License, "first");

  const struct {
    const char* license;
    bool replace;  // written aside and renamed over, as editors and the write-back do
  } changes[] = {{"second", false}, {"third", true}, {"fourth-and-longer", false}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.license);
    const std::uint64_t seen = store.PropsGeneration();
    std::this_thread::sleep_for(300ms);  // the loop is asleep on the file by now
    const std::string text = std::string("license=") + change.license + "\n";
    if (change.replace) {
      testing::WriteFile(path + ".new", text);
      std::filesystem::rename(path + ".new", path);
    } else {
      testing::WriteFile(path, text);
    }
    ASSERT_TRUE(WaitForPublication(store, seen));
    EXPECT_EQ(store.Get()->License, change.license);
  }
}

}  // namespace
}  // namespace ostrel::config
