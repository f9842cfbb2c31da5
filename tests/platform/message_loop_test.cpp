#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/Md5.h"

namespace kestrel::platform {
namespace {

struct Fixture {
  std::vector<MsgId> handled;
  MessageLoop loop{[this](MsgId m, WParam, LParam) {
    handled.push_back(m);
    return static_cast<MsgResult>(m * 2);
  }};
};

TEST(MessageLoopTest, PostedMessagesAreHandledInOrderPosted) {
  Fixture f;
  for (MsgId m = 100; m < 110; ++m) f.loop.Post(m, 0, 0);
  f.loop.Post(kWmQuit, 7, 0);
  EXPECT_EQ(f.loop.Run(), 7u);
  std::vector<MsgId> expected;
  for (MsgId m = 100; m < 110; ++m) expected.push_back(m);
  EXPECT_EQ(f.handled, expected);
}

TEST(MessageLoopTest, SendOnOwnerThreadIsADirectCall) {
  Fixture f;
  EXPECT_EQ(f.loop.Send(21, 0, 0), 42);
  EXPECT_EQ(f.handled, std::vector<MsgId>{21});
}

TEST(MessageLoopTest, SendFromWorkerBlocksUntilOwnerHandledIt) {
  Fixture f;
  std::atomic<MsgResult> result{0};
  std::thread worker([&] {
    result = f.loop.Send(50, 0, 0);
    f.loop.Post(kWmQuit, 0, 0);
  });
  f.loop.Run();
  worker.join();
  EXPECT_EQ(result.load(), 100);
  EXPECT_EQ(f.handled, std::vector<MsgId>{50});
}

TEST(WaitWithMessagesTest, AlreadySignalledReturnsZeroWithoutDispatching) {
  Fixture f;
  f.loop.Post(200, 0, 0);
  ThreadHandle done = StartThread([] {});
  done->Wait(kInfinite);
  EXPECT_EQ(WaitWithMessages(done, kInfinite), 0);
  EXPECT_TRUE(f.handled.empty());
}

TEST(WaitWithMessagesTest, QuitOrCloseReturnsMinusOneAndStaysQueued) {
  for (MsgId stop : {kWmQuit, kWmClose}) {
    Fixture f;
    Waitable never;
    ThreadHandle handle(&never, [](Waitable*) {});
    f.loop.Post(300, 0, 0);
    f.loop.Post(stop, 0, 0);
    f.loop.Post(301, 0, 0);
    EXPECT_EQ(WaitWithMessages(handle, kInfinite), -1) << stop;
    EXPECT_EQ(f.handled, std::vector<MsgId>{300}) << "message before the stop is dispatched";
    // The stop message is still first in the queue.
    f.loop.RunUntil([&] { return f.handled.size() >= 2; }, 2000);
    ASSERT_GE(f.handled.size(), 2u);
    EXPECT_EQ(f.handled[1], stop);
  }
}

TEST(WaitWithMessagesTest, WorkerBlockedInSendIsServedWhileWaiting) {
  Fixture f;
  ThreadHandle worker = StartThread([&] {
    for (int i = 0; i < 50; ++i) f.loop.Send(400, 0, 0);
  });
  EXPECT_EQ(WaitWithMessages(worker, kInfinite), 0);
  EXPECT_EQ(f.handled.size(), 50u);
}

TEST(WaitWithMessagesTest, TimeOutReturns258) {
  Fixture f;
  Waitable never;
  ThreadHandle handle(&never, [](Waitable*) {});
  EXPECT_EQ(WaitWithMessages(handle, 30), 258);
}

TEST(WaitWithMessagesTest, WithoutAPumpItIsAPlainWait) {
  std::thread other([] {
    Waitable never;
    ThreadHandle handle(&never, [](Waitable*) {});
    EXPECT_EQ(WaitWithMessages(handle, 10), 258);
    ThreadHandle done = StartThread([] {});
    EXPECT_EQ(WaitWithMessages(done, kInfinite), 0);
  });
  other.join();
}

}  // namespace
}  // namespace kestrel::platform
