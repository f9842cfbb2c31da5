// The window's message queue over Qt's loop: the shared queue suite, and
// what only this queue does (Qt's events go on while waiting, nested loops).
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
#include "testing/message_queue_suite.h"

namespace kestrel {
namespace {

using platform::LParam;
using platform::MsgId;
using platform::MsgResult;
using platform::WParam;
using testing::PumpUntil;

// The queue is left to any worker on detaching, as the window leaves it.
struct QtQueueHarness {
  explicit QtQueueHarness(QtMessageQueue::Handler handler)
      : queue((testing::TestApp(), new QtMessageQueue(std::move(handler)))) {}
  ~QtQueueHarness() { queue->Detach(); }
  QtMessageQueue& Get() { return *queue; }
  bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
    return PumpUntil(done, timeout_ms);
  }
  QtMessageQueue* queue;
};

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(QtQueue, MessageQueueSuite, QtQueueHarness);
}  // namespace testing

namespace {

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

// A message box that the user has yet to answer while the quit is raised
// (the stop's second box, after the first box's close): its loop handles
// what else is posted but leaves the quit to the outermost loop, so the box
// stays until it is answered and the program ends after it.
TEST_F(QueueTest, ANestedLoopLeavesTheQuitToTheOutermostLoop) {
  bool nested = false;
  bool quit_in_nested = false;
  // As a box does: runs until 6102 is handled, then a little longer.
  auto box = [&] {
    nested = true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!handled_.empty() && handled_.back() == 6102)
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
    });
    poll.setSingleShot(false);
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    nested = false;
  };
  struct Case {
    const char* name;
    bool from_window_code;  // else from the handler of a posted message
  };
  for (Case c : {Case{"a posted message's box", false}, Case{"the window code's box", true}}) {
    SCOPED_TRACE(c.name);
    handled_.clear();
    on_message_ = [&](MsgId m, WParam, LParam) {
      if (m == platform::kWmQuit) quit_in_nested = nested;
      if (m == 6101) box();
    };
    queue_->Post(platform::kWmQuit, 0, 0);
    if (c.from_window_code) {
      queue_->RunAsWindowCode([&] {
        queue_->Post(6102, 0, 0);
        box();
      });
      EXPECT_EQ(handled_, std::vector<MsgId>{6102});
    } else {
      queue_->Post(6101, 0, 0);
      queue_->Post(6102, 0, 0);
    }
    ASSERT_TRUE(
        PumpUntil([&] { return !handled_.empty() && handled_.back() == platform::kWmQuit; }));
    EXPECT_FALSE(quit_in_nested);
  }
}

}  // namespace
}  // namespace kestrel
