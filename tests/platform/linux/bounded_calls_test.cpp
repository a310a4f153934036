// Calls that can hang, made with a time limit: a hung call on one mount does not hold up the
// caller or the calls on other mounts, the mount is not called again until the hung call
// returns, and a result that came too late is destroyed, not leaked.
#include "platform/linux/bounded_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "platform/linux/network_paths.h"
#include "util/log_capture.h"

namespace ostrel::platform::procfs {
namespace {

using namespace std::chrono_literals;

// A server that can be switched off: calls block until it is back.
class Server {
 public:
  void Answer() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return up_; });
  }
  void Set(bool up) {
    std::lock_guard lock(mutex_);
    up_ = up;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool up_ = true;
};

// Counts its live copies: a late result must be destroyed with its call.
struct Counted {
  static inline std::atomic<int> live{0};
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};

TEST(BoundedCalls, HungMountIsPassedOverWithoutHoldingUpTheOthers) {
  ostrel::testing::LogCapture log;
  Server nas;
  std::atomic<int> nas_calls{0};
  {
    BoundedCalls calls("log files on", "they are passed over", 100ms);
    auto on_nas = [&] {
      ++nas_calls;
      nas.Answer();
      return Counted();
    };
    EXPECT_TRUE(calls.Run<Counted>("/mnt/nas", on_nas));

    nas.Set(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(calls.Run<Counted>("/mnt/nas", on_nas));  // the limit, then passed over
    EXPECT_FALSE(calls.Run<Counted>("/mnt/nas", on_nas));  // still hung: not called again
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(nas_calls, 2);
    EXPECT_EQ(calls.Silent(), std::set<std::string>{"/mnt/nas"});
    auto other = calls.Run<int>("/mnt/backup", [] { return 7; });  // another mount goes on
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, 7);

    nas.Set(true);  // the hung call returns in its own time; then the mount is called afresh
    std::optional<Counted> back;
    for (int i = 0; i < 2000 && !back; ++i) {
      back = calls.Run<Counted>("/mnt/nas", on_nas);
      if (!back) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(nas_calls, 3);
    EXPECT_TRUE(calls.Silent().empty());
  }
  EXPECT_EQ(Counted::live, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("log files on /mnt/nas: the network filesystem gave no answer within 100 ms; they are "
                      "passed over until its server answers"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("log files on /mnt/nas: the network filesystem answers again"), std::string::npos) << text;
}

TEST(BoundedCalls, ACallThatThrowsIsNoAnswer) {
  BoundedCalls calls("disk", "it is left out", 1s);
  EXPECT_FALSE(calls.Run<int>("/mnt/x", []() -> int { throw std::runtime_error("gone"); }));
  EXPECT_TRUE(calls.Run<int>("/mnt/x", [] { return 1; }));  // not counted as hung
}

TEST(NetworkPaths, TheMountAPathIsOn) {
  const auto mounts = ParseMountInfo(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "31 30 0:60 / /mnt/nas/local rw - ext4 /dev/sdb1 rw\n"
      "32 22 0:51 / /mnt/my\\040share rw - cifs //srv/share rw\n"
      "33 22 0:52 / /srv rw - ext4 /dev/sdc1 rw\n"
      "34 22 0:53 / /srv rw - nfs srv:/srv rw\n");
  const struct {
    const char* path;
    const char* mount;  // "" for a local path
  } cases[] = {
      {"/var/log/syslog", ""},
      {"/mnt/nas/app/app.log", "/mnt/nas"},
      {"/mnt/nas", "/mnt/nas"},
      {"/mnt/nasty/app.log", ""},             // a name that only begins like the mount
      {"/mnt/nas/local/app.log", ""},         // a local disk mounted inside the share
      {"/mnt/my share/x.log", "/mnt/my share"},
      {"/srv/app.log", "/srv"},               // the later mount at one place covers the earlier
      {"relative/app.log", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto mount = NetworkMountOf(mounts, c.path);
    EXPECT_EQ(mount.value_or(""), c.mount) << c.path;
  }
}

}  // namespace
}  // namespace ostrel::platform::procfs
