// Network filesystem space asked with a time limit: a share that hangs is left out without
// holding up the caller, is not asked again while its query hangs, and comes back when it answers.
#include "platform/linux/space_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "util/log_capture.h"

namespace ostrel::platform::procfs {
namespace {

// A share whose server can be switched off: queries block until it is back.
class Share {
 public:
  std::optional<struct statvfs> Query(const std::string&) {
    ++calls;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return up_; });
    struct statvfs st {};
    st.f_blocks = 1000;
    st.f_frsize = 4096;
    ++returned_;
    cv_.notify_all();
    return st;
  }
  // Waits until n queries have returned.
  void WaitReturned(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return returned_ >= n; });
  }
  void Set(bool up) {
    std::lock_guard lock(mutex_);
    up_ = up;
    cv_.notify_all();
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool up_ = true;
  int returned_ = 0;
};

TEST(SpaceProbe, HungShareIsLeftOutAskedOnceAndBackWhenItAnswers) {
  ostrel::testing::LogCapture log;
  Share share;
  {
    SpaceProbe probe([&](const std::string& p) { return share.Query(p); }, std::chrono::milliseconds(50));
    auto a = probe.Space("/mnt/nas");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->f_blocks, 1000u);

    share.Set(false);
    EXPECT_FALSE(probe.Space("/mnt/nas"));  // waits the limit, then leaves it out
    EXPECT_FALSE(probe.Space("/mnt/nas"));  // still hanging: not asked again
    EXPECT_FALSE(probe.Space("/mnt/nas"));
    EXPECT_EQ(share.calls, 2);

    share.Set(true);
    // The hung query returns in its own time; the share is asked afresh once it has.
    share.WaitReturned(2);
    std::optional<struct statvfs> back;
    for (int i = 0; i < 1000 && !back; ++i) {
      back = probe.Space("/mnt/nas");  // nothing until the probe's thread has handed the answer over
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(share.calls, 3);
  }
  std::string text = log.Text();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("disk /mnt/nas: the network filesystem gave no answer within 50 ms"), 1u) << text;
  EXPECT_EQ(count("disk /mnt/nas: the network filesystem answers again"), 1u) << text;
}

TEST(SpaceProbe, FailingQueryIsNoAnswerAndNoStateChange) {
  ostrel::testing::LogCapture log;
  SpaceProbe probe(
      [](const std::string&) -> std::optional<struct statvfs> { return std::nullopt; },
      std::chrono::milliseconds(1000));
  EXPECT_FALSE(probe.Space("/mnt/gone"));
  EXPECT_FALSE(probe.Space("/mnt/gone"));
  EXPECT_EQ(log.Text().find("/mnt/gone"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::platform::procfs
