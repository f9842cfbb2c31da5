/*
 * Runs one thread's messages through a single handler by pairing the queue core with a condition
 * variable. Other threads put messages into core_, whose wake hook notifies cv_; the owner thread
 * sleeps on cv_ in MsgWait, Run or RunUntil and then takes the work out of core_.
 */
#include "platform/message_loop.h"

#include <algorithm>
#include <chrono>

#include "platform/thread.h"

namespace kestrel::platform {

MessageLoop::MessageLoop(Handler handler)
    : core_(std::move(handler), [this] { cv_.notify_all(); }) {
  SetCurrentPump(this);
}

MessageLoop::~MessageLoop() { Detach(); }

void MessageLoop::Detach() {
  core_.Detach();
  // A loop built later on the same thread may have taken over the registration, and that one must
  // stay.
  if (CurrentPump() == this) SetCurrentPump(nullptr);
}

MsgResult MessageLoop::Send(MsgId msg, WParam wparam, LParam lparam) {
  return core_.Send(msg, wparam, lparam);
}

bool MessageLoop::Post(MsgId msg, WParam wparam, LParam lparam) {
  return core_.Post(msg, wparam, lparam);
}

void MessageLoop::Wake() { core_.Wake(); }

bool MessageLoop::DispatchUntilCloseOrQuit() { return core_.DispatchUntilCloseOrQuit(); }

// The Waitable is asked only outside the core's lock (see the lock order
// in message_queue_core.h).
int MessageLoop::MsgWait(Waitable& object, uint32_t timeout_ms) {
  // Registering before the check closes the gap between check and sleep: a Wake in that gap leaves
  // woken_ set, so the wait below returns at once.
  object.AddWaiter(this);
  int result = kWaitObject0;
  if (!object.IsSignalled()) {
    std::optional<MessageQueueCore::Clock::time_point> until;
    if (timeout_ms != kInfinite) {
      until = MessageQueueCore::Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    bool any = core_.WaitForInput(cv_, until);
    bool input = core_.HasInput();
    if (object.IsSignalled()) {
      result = kWaitObject0;
    } else {
      // A wake with neither a signal nor a message also gives kWaitInput, so the caller must
      // accept an empty queue.
      result = (input || any) ? kWaitInput : kWaitTimeout;
    }
  }
  object.RemoveWaiter(this);
  return result;
}

WParam MessageLoop::Run() {
  for (;;) {
    core_.WaitForInput(cv_, std::nullopt);
    if (core_.ServeSent()) continue;
    std::optional<Message> next = core_.TakeNext();
    if (!next) continue;
    if (next->msg == kWmQuit) return next->wparam;
    core_.Handle(*next);
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  auto deadline = MessageQueueCore::Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    // `done` may depend on other threads' state, not only on messages, so
    // it is looked at again at least every few milliseconds.
    auto now = MessageQueueCore::Clock::now();
    if (now >= deadline) break;
    // False means a slice of at most 5 ms passed without input, so `done` is asked again.
    if (!core_.WaitForInput(cv_, std::min(deadline, now + std::chrono::milliseconds(5)))) continue;
    if (core_.ServeSent()) continue;
    std::optional<Message> next = core_.TakeNext();
    if (next) core_.Handle(*next);
  }
  return done();
}

}  // namespace kestrel::platform
