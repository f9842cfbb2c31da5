// The window's message queue over Qt's loop: Send and Post from workers,
// WaitWithMessages on the window's thread, nested loops, detaching.
#include "ui/qt_message_queue.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "qt_test_app.h"
#include "support/Md5.h"

namespace kestrel {
namespace {

using platform::LParam;
using platform::MsgId;
using platform::MsgResult;
using platform::WParam;
using testing::PumpUntil;

class QueueTest : public ::testing::Test {
 protected:
  QueueTest()
      : queue_(
            new QtMessageQueue([this](MsgId m, WParam w, LParam l) { return Handle(m, w, l); })) {
    testing::TestApp();
  }
  ~QueueTest() override { queue_->Detach(); }  // left to any worker, as the window leaves it

  MsgResult Handle(MsgId m, WParam w, LParam l) {
    EXPECT_EQ(std::this_thread::get_id(), gui_thread_);
    handled_.push_back(m);
    if (on_message_) on_message_(m, w, l);
    return static_cast<MsgResult>(w * 2);
  }

  std::thread::id gui_thread_ = std::this_thread::get_id();
  std::vector<MsgId> handled_;
  std::function<void(MsgId, WParam, LParam)> on_message_;
  QtMessageQueue* queue_;
};

TEST_F(QueueTest, PostedMessagesArriveThroughTheLoopInOrder) {
  for (MsgId m = 2000; m < 2010; ++m) queue_->Post(m, 0, 0);
  EXPECT_TRUE(handled_.empty()) << "posting returns before any handling";
  ASSERT_TRUE(PumpUntil([&] { return handled_.size() == 10; }));
  for (MsgId m = 2000; m < 2010; ++m) EXPECT_EQ(handled_[m - 2000], m);
}

TEST_F(QueueTest, AWorkersSendWaitsForTheHandlerAndGetsItsResult) {
  std::atomic<MsgResult> result{-1};
  std::atomic<bool> handled_before_return{false};
  std::thread worker([&] {
    result = queue_->Send(3000, 21, 0);
    handled_before_return = !handled_.empty();
  });
  ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_TRUE(handled_before_return.load());
}

TEST_F(QueueTest, SendOnTheWindowsThreadIsADirectCall) {
  EXPECT_EQ(queue_->Send(3001, 5, 0), 10);
  EXPECT_EQ(handled_, std::vector<MsgId>{3001});
}

TEST_F(QueueTest, WaitWithMessagesServesSentAndPostedCodesUntilTheThreadEnds) {
  platform::ThreadHandle thread = platform::StartThread([this] {
    queue_->Post(4001, 0, 0);
    queue_->Send(4002, 0, 0);  // must be served inside the wait
    queue_->Post(4003, 0, 0);
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitWithMessages(thread, platform::kInfinite), 0);
  PumpUntil([&] { return handled_.size() == 3; }, 5000);
  // A sent message goes ahead of posted ones, as in the window's queue
  // everywhere; what was posted after it comes after it.
  std::vector<MsgId> sorted = handled_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<MsgId>{4001, 4002, 4003}));
  EXPECT_EQ(handled_.back(), 4003u);
}

TEST_F(QueueTest, WaitWithMessagesReturnsEarlyOnAPendingQuitAndLeavesItQueued) {
  std::atomic<bool> release{false};
  platform::ThreadHandle thread = platform::StartThread([&] {
    queue_->Post(5001, 0, 0);
    queue_->Post(platform::kWmQuit, 0, 0);
    queue_->Post(5002, 0, 0);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(WaitWithMessages(thread, platform::kInfinite), -1);
  EXPECT_EQ(handled_, std::vector<MsgId>{5001});
  release = true;
  // The loop takes the quit, then what followed it.
  ASSERT_TRUE(PumpUntil([&] { return handled_.size() == 3; }));
  EXPECT_EQ(handled_, (std::vector<MsgId>{5001, platform::kWmQuit, 5002}));
  thread->Wait(platform::kInfinite);
}

TEST_F(QueueTest, QtTimersRunWhileWaiting) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  platform::ThreadHandle thread =
      platform::StartThread([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  EXPECT_EQ(WaitWithMessages(thread, platform::kInfinite), 0);
  EXPECT_GT(ticks, 0);
}

TEST_F(QueueTest, WaitTimesOut) {
  std::atomic<bool> release{false};
  platform::ThreadHandle thread = platform::StartThread([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(WaitWithMessages(thread, 50), platform::kWaitTimeout);
  release = true;
  EXPECT_EQ(WaitWithMessages(thread, platform::kInfinite), 0);
}

TEST_F(QueueTest, ANestedLoopInAHandlerKeepsDispatching) {
  // As a message box does: the handler of 6001 runs its own loop until
  // 6002, posted after it, has been handled.
  on_message_ = [&](MsgId m, WParam, LParam) {
    if (m != 6001) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (handled_.back() == 6002) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  };
  std::thread worker([&] {
    queue_->Post(6001, 0, 0);
    queue_->Post(6002, 0, 0);
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return handled_.size() == 2; }));
  EXPECT_EQ(handled_, (std::vector<MsgId>{6001, 6002}));
}

TEST_F(QueueTest, DetachingReleasesABlockedSenderAndDropsLaterMessages) {
  std::atomic<MsgResult> result{-1};
  std::thread worker([&] { result = queue_->Send(7001, 1, 0); });
  // Give the worker time to block; the loop is not pumped meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue_->Detach();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(queue_->Post(7002, 0, 0));
  EXPECT_EQ(queue_->Send(7003, 1, 0), 0);
  QTest::qWait(20);
  EXPECT_TRUE(handled_.empty());
}

}  // namespace
}  // namespace kestrel
