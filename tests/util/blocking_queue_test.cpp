/*
 * Checks that a queue of capacity 0 hands each value directly from producer to consumer, so TryPut
 * fails when nobody is taking.
 */
#include "util/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, UnbufferedPutReturnsOnlyOnceItsValueIsTaken) {
  BlockingQueue<int> q(0);
  EXPECT_FALSE(q.TryPut(1));
  std::atomic<int> delivered{0};
  std::jthread producer([&] {
    q.Put(1);
    delivered = 1;
    q.Put(2);
    delivered = 2;
  });
  // Gives the producer time to block in Put(1); delivered must still be 0 afterwards.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(q.Take(), 1);
  EXPECT_EQ(q.TakeFor(1s), std::optional<int>(2));
  producer.join();
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(q.TryTake(), std::nullopt);
}

}  // namespace
}  // namespace ostrel
