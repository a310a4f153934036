/*
 * Runs FileChangeWatch against real files in a temporary directory. Watch names the file and
 * starts the watch, and WaitForChange then reports a change, a timeout or a stop. The order
 * matters: what happens before Watch must not be reported, while what happens between Watch and
 * the wait must be.
 */
#include "platform/file_change_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "util/temp_dir.h"

namespace ostrel::platform {
namespace {

using Outcome = FileChangeWatch::Outcome;
using std::chrono::milliseconds;
using testing::TempDir;
using testing::WriteFile;

// What happens to the watched file, and whether the wait must see it. Changes land before
// the wait starts: they are queued, not lost.
TEST(FileChangeWatch, SeesEveryWayTheFileChangesAndForgetsWhatCameBeforeTheWatch) {
  struct Case {
    const char* what;
    // When false, Watch must succeed although only the directory exists.
    bool file_exists;
    std::function<void(const std::string& file)> change;
    Outcome expected;
  };
  const Case cases[] = {
      {"written in place", true, [](const std::string& f) { WriteFile(f, "license=changed\n"); },
       Outcome::kChanged},
      {"replaced by a rename", true,
       [](const std::string& f) {
         // The rename puts a different file under the watched name, so following only the old file
         // would not be enough.
         WriteFile(f + ".new", "license=new\n");
         std::filesystem::rename(f + ".new", f);
       },
       Outcome::kChanged},
      {"removed", true, [](const std::string& f) { std::filesystem::remove(f); }, Outcome::kChanged},
      {"created", false, [](const std::string& f) { WriteFile(f, "license=first\n"); }, Outcome::kChanged},
      {"left alone", true, [](const std::string&) {}, Outcome::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.File("ostrel.conf");
    if (c.file_exists) WriteFile(file, "license=old\n");
    FileChangeWatch watch;
    // One write goes to a neighbour and one to the file itself, both before Watch. If either were
    // reported, "left alone" would end as kChanged.
    WriteFile(dir.File("before.txt"), "a change before the watch");
    if (c.file_exists) WriteFile(file, "license=before the watch\n");
    ASSERT_TRUE(watch.Watch(file));
    c.change(file);
    // A change ends the wait early, so 30 s is only an upper limit for slow machines; "left alone"
    // waits its 300 ms out.
    const milliseconds longest = c.expected == Outcome::kChanged ? milliseconds(30'000) : milliseconds(300);
    EXPECT_EQ(watch.WaitForChange(std::stop_token(), longest), c.expected);
  }
}

TEST(FileChangeWatch, StopEndsTheWait) {
  TempDir dir;
  const std::string file = dir.File("ostrel.conf");
  WriteFile(file, "license=old\n");
  FileChangeWatch watch;
  ASSERT_TRUE(watch.Watch(file));
  std::stop_source stop;
  // Declared after stop, so it is joined before stop is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  // Ten minutes is far beyond the 50 ms delay, so a timeout cannot pass for the stop.
  EXPECT_EQ(watch.WaitForChange(stop.get_token(), std::chrono::minutes(10)), Outcome::kStopped);
}

TEST(FileChangeWatch, DirectoryThatDoesNotExistCannotBeWatched) {
  TempDir dir;
  FileChangeWatch watch;
  EXPECT_FALSE(watch.Watch(dir.File("missing") + "/ostrel.conf"));
}

}  // namespace
}  // namespace ostrel::platform
