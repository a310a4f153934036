// Readers on many threads while the reload loop replaces the configuration as fast as it can;
// run under AddressSanitizer this shows no reader ever sees a half-replaced record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "test_file_systems.h"

namespace ostrel::config {
namespace {

TEST(ConfigConcurrency, ReadersSeeWholeSnapshotsDuringReloads) {
  testing::VersionedFileSystem fs;
  ConfigStoreOptions options;
  options.path = [] { return std::string("ostrel.conf"); };
  options.fs = &fs;
  std::atomic<std::int64_t> now{0};
  options.now_ms = [&now] { return now += 3000; };
  options.interval = std::chrono::milliseconds(0);
  options.exit_process = [](int) { ADD_FAILURE() << "process exit"; };
  ConfigStore store(options);
  store.ReloadStep();
  store.Start();

  constexpr int kVersions = 400;
  std::atomic<int> mismatches{0};
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        for (;;) {
          auto c = store.Get();
          const std::string& v = c->License;
          if (c->Oname != v || c->OstrelHost.size() != 2 || c->OstrelHost[0] != v || c->OstrelHost[1] != v ||
              c->DownCheckTarget.size() != 1 ||
              (c->DownCheckTarget.begin()->second.Name != v &&
               c->DownCheckTarget.begin()->first != "direct")) {
            ++mismatches;
          }
          auto found = store.SearchKey("tcp.check.");
          if (found.size() != 1 || found.begin()->second != found.begin()->first.substr(10)) ++mismatches;
          auto all = store.AllProperties();
          if (!all || all->size() != 5) ++mismatches;
          if (std::stoi(v.substr(1)) >= kVersions) return;
        }
      });
    }
    // Meanwhile another writer sets the targets directly.
    readers.emplace_back([&] {
      while (std::stoi(store.Get()->License.substr(1)) < kVersions) {
        store.SetDowncheckTarget({{"direct", {"d", "h", 1}}});
        std::this_thread::yield();
      }
    });
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ostrel::config
