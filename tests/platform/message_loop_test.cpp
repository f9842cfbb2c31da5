// The plain loop: the shared queue suite, and what only this loop does.
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/Md5.h"
#include "testing/message_queue_suite.h"

namespace kestrel::platform {
namespace {

// Gives the shared suite the shape it works with: built from a handler, Get() for the loop, and
// RunUntil with an int timeout. The timeout must not be negative, since the cast would make it a
// very long wait.
struct PlainLoopHarness {
  explicit PlainLoopHarness(MessageLoop::Handler handler) : loop(std::move(handler)) {}
  MessageLoop& Get() { return loop; }
  bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
    return loop.RunUntil(done, static_cast<uint32_t>(timeout_ms));
  }
  MessageLoop loop;
};

}  // namespace
}  // namespace kestrel::platform

namespace kestrel::testing {
// Placed in kestrel::testing because googletest needs the instantiation in the namespace of the
// suite.
INSTANTIATE_TYPED_TEST_SUITE_P(PlainLoop, MessageQueueSuite, platform::PlainLoopHarness);
}  // namespace kestrel::testing

namespace kestrel::platform {
namespace {

TEST(MessageLoopTest, RunHandlesEverythingPostedThenReturnsTheQuitsWparam) {
  std::vector<MsgId> handled;
  MessageLoop loop([&](MsgId m, WParam, LParam) {
    handled.push_back(m);
    return 0;
  });
  // The quit is posted first on purpose: Run still handles the four messages queued behind it
  // before it returns 7.
  loop.Post(kWmQuit, 7, 0);
  for (MsgId m = 100; m < 103; ++m) loop.Post(m, 0, 0);
  loop.Post(kWmClose, 0, 0);
  EXPECT_EQ(loop.Run(), 7u);
  EXPECT_EQ(handled, (std::vector<MsgId>{100, 101, 102, kWmClose})) << "the quit is not handed on";
}

TEST(WaitWithMessagesTest, WithoutAPumpItIsAPlainWait) {
  // A new thread has no message loop of its own, whatever earlier tests did on the main one.
  std::thread other([] {
    Waitable never;
    // The object lives on the stack, so the handle's deleter does nothing.
    ThreadHandle handle(&never, [](Waitable*) {});
    EXPECT_EQ(WaitWithMessages(handle, 10), kWaitTimeout);
    ThreadHandle done = StartThread([] {});
    EXPECT_EQ(WaitWithMessages(done, kInfinite), kWaitObject0);
  });
  other.join();
}

}  // namespace
}  // namespace kestrel::platform
