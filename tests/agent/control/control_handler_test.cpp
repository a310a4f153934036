/*
 * Puts packs through a ControlHandler in front of the fixture's processor and judges it by the
 * replies captured. One test starts the handler and has to wait while it empties the queue; the
 * other calls Dispatch directly and finds the result at once.
 */
#include "agent/control/control_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/control/control_fixture.h"
#include "lang/pack/text_pack.h"

namespace ostrel::control::testing {
namespace {

using ControlHandlerTest = ControlTest;

TEST_F(ControlHandlerTest, HandlerTakesPacksInOrderAndSurvivesFaultsAndOtherPacks) {
  PackQueue queue(100);
  {
    // Declared after the queue and inside its own block, so the handler is gone before the packs
    // are examined and before the queue is destroyed.
    ControlHandler handler(queue, *processor_);
    handler.Start();
    handler.Start();  // once only

    // Of the six entries only the last two are answered, so replies 3 and 4 also prove that the
    // four before them did not stop the handler.
    queue.Put(std::make_unique<TextPack>());
    queue.Put(nullptr);
    auto faulting = Request(cmd::kConfigWrite, 1);
    faulting->PutString("config", "not a map");
    queue.Put(std::move(faulting));
    queue.Put(Request(99, 2));
    queue.Put(Request(cmd::kThreadList, 3));
    queue.Put(Request(cmd::kConfigRead, 4));

    // Waits up to 500 times 10 ms, about 5 seconds, but ends as soon as both replies are there.
    for (int i = 0; i < 500 && sent_.Count() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto sent = sent_.Take();
  ASSERT_EQ(sent.size(), 2u);
  auto* first = dynamic_cast<ParamPack*>(sent[0].second.get());
  auto* second = dynamic_cast<ParamPack*>(sent[1].second.get());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Response, 3);
  EXPECT_EQ(second->Response, 4);
}

TEST_F(ControlHandlerTest, DispatchHandsParamPacksToTheProcessor) {
  PackQueue queue(1);
  ControlHandler handler(queue, *processor_);
  handler.Dispatch(Request(cmd::kThreadList, 9));
  handler.Dispatch(std::make_unique<TextPack>());
  auto sent = sent_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(dynamic_cast<ParamPack*>(sent[0].second.get())->Response, 9);
}

}  // namespace
}  // namespace ostrel::control::testing
