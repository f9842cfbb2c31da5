// The behaviour every message queue shares (MessageQueueCore under the
// plain loop, the window's Qt loop, a Win32 thread queue): one typed suite,
// instantiated once per implementation with a harness:
//
//   struct Harness {
//     explicit Harness(platform::MessageQueueCore::Handler handler);
//     Queue& Get();  // the target and pump: Send, Post, Detach
//     // Runs the owner thread's own loop until `done` holds; false after
//     // timeout_ms.
//     bool RunUntil(const std::function<bool()>& done, int timeout_ms);
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, MessageQueueSuite, Harness);
//
// The harness is made on the test's thread, which is the queue's owner,
// and the queue is its thread's pump.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_pump.h"
#include "platform/message_target.h"
#include "platform/thread.h"
#include "support/Md5.h"

namespace kestrel::testing {

template <class Harness>
class MessageQueueSuite : public ::testing::Test {
 protected:
  using MsgId = platform::MsgId;
  using WParam = platform::WParam;
  using LParam = platform::LParam;
  using MsgResult = platform::MsgResult;

  MsgResult Handle(MsgId m, WParam w, LParam) {
    EXPECT_EQ(std::this_thread::get_id(), owner_) << "handled on the owner thread";
    handled_.push_back(m);
    if (on_message_) on_message_(m);
    return static_cast<MsgResult>(w * 2);
  }
  auto& Queue() { return harness_.Get(); }
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    return harness_.RunUntil(done, timeout_ms);
  }
  bool RunUntilHandled(size_t count) {
    return RunUntil([&] { return handled_.size() >= count; });
  }
  // A thread handle that is never signalled.
  static platform::ThreadHandle Never() {
    static platform::Waitable never;
    return platform::ThreadHandle(&never, [](platform::Waitable*) {});
  }

  std::thread::id owner_ = std::this_thread::get_id();
  std::vector<MsgId> handled_;
  std::function<void(MsgId)> on_message_;
  Harness harness_{[this](MsgId m, WParam w, LParam l) { return Handle(m, w, l); }};
};

TYPED_TEST_SUITE_P(MessageQueueSuite);

TYPED_TEST_P(MessageQueueSuite, PostsFromAWorkerAreHandledOnTheOwnerInOrder) {
  std::thread worker([&] {
    for (platform::MsgId m = 2000; m < 2010; ++m) EXPECT_TRUE(this->Queue().Post(m, 0, 0));
  });
  worker.join();
  EXPECT_TRUE(this->handled_.empty()) << "posting returns before any handling";
  ASSERT_TRUE(this->RunUntilHandled(10));
  std::vector<platform::MsgId> expected;
  for (platform::MsgId m = 2000; m < 2010; ++m) expected.push_back(m);
  EXPECT_EQ(this->handled_, expected);
}

TYPED_TEST_P(MessageQueueSuite, AWorkersSendWaitsForTheHandlerAndGetsItsResult) {
  std::atomic<platform::MsgResult> result{-1};
  std::atomic<bool> handled_before_return{false};
  std::thread worker([&] {
    result = this->Queue().Send(3000, 21, 0);
    handled_before_return = !this->handled_.empty();
  });
  ASSERT_TRUE(this->RunUntil([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_TRUE(handled_before_return.load());
}

TYPED_TEST_P(MessageQueueSuite, SendOnTheOwnerThreadIsADirectCall) {
  EXPECT_EQ(this->Queue().Send(3001, 5, 0), 10);
  EXPECT_EQ(this->handled_, std::vector<platform::MsgId>{3001});
}

// What WaitWithMessages dispatches when a close or quit is among the posted
// messages, and what the owner's loop takes after it.
TYPED_TEST_P(MessageQueueSuite, WaitWithMessagesStopsBeforeACloseOrQuit) {
  using platform::kWmClose;
  using platform::kWmQuit;
  struct Case {
    std::string name;
    std::vector<platform::MsgId> posted;
    std::vector<platform::MsgId> in_wait;  // handled inside the wait
    std::vector<platform::MsgId> after;    // then by the owner's loop
  };
  const Case cases[] = {
      {"close between two posts", {300, kWmClose, 301}, {300}, {kWmClose, 301}},
      // The quit waits for every other posted message, so only when none
      // is left is it next.
      {"quit between two posts", {300, kWmQuit, 301}, {300, 301}, {kWmQuit}},
      {"close posted after the quit", {300, kWmQuit, kWmClose}, {300}, {kWmClose, kWmQuit}},
      {"close alone", {kWmClose}, {}, {kWmClose}},
      {"quit alone", {kWmQuit}, {}, {kWmQuit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->handled_.clear();
    for (platform::MsgId m : c.posted) this->Queue().Post(m, 0, 0);
    EXPECT_EQ(WaitWithMessages(this->Never(), platform::kInfinite), -1);
    EXPECT_EQ(this->handled_, c.in_wait);
    std::vector<platform::MsgId> all = c.in_wait;
    all.insert(all.end(), c.after.begin(), c.after.end());
    EXPECT_TRUE(this->RunUntilHandled(all.size()));
    EXPECT_EQ(this->handled_, all) << "the stop stayed queued for the loop";
  }
}

// As the quit message of a Win32 thread: taken only when no other posted
// message waits, so what is posted after it (by the owner, a worker or a
// handler) is still handled; two quits make one.
TYPED_TEST_P(MessageQueueSuite, APostAfterAQuitIsStillHandled) {
  this->on_message_ = [&](platform::MsgId m) {
    if (m == 502) this->Queue().Post(503, 0, 0);
  };
  this->Queue().Post(500, 0, 0);
  this->Queue().Post(platform::kWmQuit, 0, 0);
  this->Queue().Post(501, 0, 0);
  std::thread worker([&] {
    this->Queue().Post(502, 0, 0);
    this->Queue().Post(platform::kWmQuit, 0, 0);
  });
  worker.join();
  ASSERT_TRUE(this->RunUntilHandled(5));
  this->RunUntil([] { return false; }, 50);
  EXPECT_EQ(this->handled_, (std::vector<platform::MsgId>{500, 501, 502, 503, platform::kWmQuit}));
}

TYPED_TEST_P(MessageQueueSuite, AQuitPostedDuringTheWaitEndsIt) {
  platform::ThreadHandle poster = platform::StartThread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    this->Queue().Post(310, 0, 0);
    this->Queue().Post(platform::kWmQuit, 0, 0);
  });
  ASSERT_NE(poster, nullptr);
  EXPECT_EQ(WaitWithMessages(this->Never(), platform::kInfinite), -1);
  EXPECT_EQ(this->handled_, std::vector<platform::MsgId>{310});
  poster->Wait(platform::kInfinite);
}

TYPED_TEST_P(MessageQueueSuite, WaitWithMessagesServesAWorkersSendsUntilItEnds) {
  platform::ThreadHandle worker = platform::StartThread([&] {
    for (int i = 0; i < 50; ++i) this->Queue().Send(400, 0, 0);
  });
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(WaitWithMessages(worker, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(this->handled_.size(), 50u);
}

TYPED_TEST_P(MessageQueueSuite, WaitWithMessagesOnAnEndedThreadDispatchesNothing) {
  this->Queue().Post(200, 0, 0);
  platform::ThreadHandle done = platform::StartThread([] {});
  ASSERT_NE(done, nullptr);
  done->Wait(platform::kInfinite);
  EXPECT_EQ(WaitWithMessages(done, platform::kInfinite), platform::kWaitObject0);
  EXPECT_TRUE(this->handled_.empty());
}

TYPED_TEST_P(MessageQueueSuite, WaitWithMessagesTimesOut) {
  EXPECT_EQ(WaitWithMessages(this->Never(), 30), platform::kWaitTimeout);
}

TYPED_TEST_P(MessageQueueSuite, DetachingReleasesABlockedSenderAndDropsLaterMessages) {
  this->Queue().Post(7000, 0, 0);
  std::atomic<platform::MsgResult> result{-1};
  std::thread worker([&] { result = this->Queue().Send(7001, 1, 0); });
  // Give the worker time to block; the loop is not run meanwhile. Had it
  // not sent yet, it meets a detached queue: 0 all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  this->Queue().Detach();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(this->Queue().Post(7002, 0, 0));
  EXPECT_EQ(this->Queue().Send(7003, 1, 0), 0);
  EXPECT_EQ(platform::CurrentPump(), nullptr) << "no longer the thread's pump";
  this->RunUntil([] { return false; }, 50);
  EXPECT_TRUE(this->handled_.empty());
}

REGISTER_TYPED_TEST_SUITE_P(MessageQueueSuite, PostsFromAWorkerAreHandledOnTheOwnerInOrder,
                            AWorkersSendWaitsForTheHandlerAndGetsItsResult,
                            SendOnTheOwnerThreadIsADirectCall, APostAfterAQuitIsStillHandled,
                            WaitWithMessagesStopsBeforeACloseOrQuit, AQuitPostedDuringTheWaitEndsIt,
                            WaitWithMessagesServesAWorkersSendsUntilItEnds,
                            WaitWithMessagesOnAnEndedThreadDispatchesNothing,
                            WaitWithMessagesTimesOut,
                            DetachingReleasesABlockedSenderAndDropsLaterMessages);

}  // namespace kestrel::testing
