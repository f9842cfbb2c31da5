#include "platform/message_loop.h"

#include <algorithm>
#include <chrono>

#include "platform/thread.h"

namespace kestrel::platform {

MessageLoop::MessageLoop(Handler handler)
    : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {
  SetCurrentPump(this);
}

MessageLoop::~MessageLoop() {
  if (CurrentPump() == this) SetCurrentPump(nullptr);
}

MsgResult MessageLoop::Send(MsgId msg, WParam wparam, LParam lparam) {
  if (std::this_thread::get_id() == owner_) return handler_(msg, wparam, lparam);
  Sent sent{msg, wparam, lparam};
  std::unique_lock<std::mutex> lock(mutex_);
  sent_.push_back(&sent);
  cv_.notify_all();
  sent_cv_.wait(lock, [&sent] { return sent.done; });
  return sent.result;
}

bool MessageLoop::Post(MsgId msg, WParam wparam, LParam lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back({msg, wparam, lparam});
  cv_.notify_all();
  return true;
}

void MessageLoop::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  cv_.notify_all();
}

bool MessageLoop::HasInputLocked() const { return !sent_.empty() || !posted_.empty(); }

// Serves every pending sent message; the lock is released around each
// handler call. True when at least one was served.
bool MessageLoop::ServeSent(std::unique_lock<std::mutex>& lock) {
  bool served = false;
  while (!sent_.empty()) {
    Sent* sent = sent_.front();
    sent_.pop_front();
    lock.unlock();
    MsgResult result = handler_(sent->msg, sent->wparam, sent->lparam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    sent_cv_.notify_all();
    served = true;
  }
  return served;
}

// Lock order: a Waitable's lock may be held while taking ours (Signal wakes
// its waiters), so this never asks the Waitable anything while holding ours.
int MessageLoop::MsgWait(Waitable& object, uint32_t timeout_ms) {
  object.AddWaiter(this);
  int result = kWaitObject0;
  if (!object.IsSignalled()) {
    bool any;
    bool input;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [&] { return woken_ || HasInputLocked(); };
      if (timeout_ms == kInfinite) {
        cv_.wait(lock, ready);
        any = true;
      } else {
        any = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
      }
      woken_ = false;
      input = HasInputLocked();
    }
    if (object.IsSignalled()) {
      result = kWaitObject0;
    } else {
      result = (input || any) ? kWaitInput : kWaitTimeout;
    }
  }
  object.RemoveWaiter(this);
  return result;
}

bool MessageLoop::DispatchUntilCloseOrQuit() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ServeSent(lock);
    if (posted_.empty()) return true;
    Posted next = posted_.front();
    if (next.msg == kWmClose || next.msg == kWmQuit) return false;
    posted_.pop_front();
    lock.unlock();
    handler_(next.msg, next.wparam, next.lparam);
    lock.lock();
  }
}

WParam MessageLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return HasInputLocked(); });
    if (ServeSent(lock)) continue;
    Posted next = posted_.front();
    posted_.pop_front();
    if (next.msg == kWmQuit) return next.wparam;
    lock.unlock();
    handler_(next.msg, next.wparam, next.lparam);
    lock.lock();
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // `done` may depend on other threads' state, not only on messages, so
    // it is looked at again at least every few milliseconds.
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto until = std::min(deadline, now + std::chrono::milliseconds(5));
    if (!cv_.wait_until(lock, until, [this] { return HasInputLocked() || woken_; })) continue;
    woken_ = false;
    if (ServeSent(lock)) continue;
    if (posted_.empty()) continue;
    Posted next = posted_.front();
    posted_.pop_front();
    lock.unlock();
    handler_(next.msg, next.wparam, next.lparam);
    lock.lock();
  }
  lock.unlock();
  return done();
}

}  // namespace kestrel::platform
