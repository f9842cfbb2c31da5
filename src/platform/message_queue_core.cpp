/*
 * Holds a thread's input under one mutex: sent messages whose senders block, posted messages in
 * order, and a single quit slot. Senders and posters fill these and run the wake hook;
 * DispatchUntilCloseOrQuit serves sent messages first, then posted ones, and heeds a quit only
 * when no posted message is left. Handlers for queued messages run with the mutex released, so
 * they may send or post themselves.
 */
#include "platform/message_queue_core.h"

namespace kestrel::platform {

MessageQueueCore::MessageQueueCore(Handler handler, WakeHook wake)
    : handler_(std::move(handler)), wake_(std::move(wake)), owner_(std::this_thread::get_id()) {}

MsgResult MessageQueueCore::Send(MsgId msg, WParam wparam, LParam lparam) {
  // Waiting here would block the very thread that has to serve the message, so the owner calls the
  // handler directly, ahead of anything queued.
  if (IsOwnerThread()) return Handle({msg, wparam, lparam});
  Sent sent{{msg, wparam, lparam}};
  std::unique_lock<std::mutex> lock(mutex_);
  if (detached_) return 0;
  // The queue holds a pointer into this stack frame, so Send must not return before `done` is set,
  // by ServeSent or by Detach.
  sent_.push_back(&sent);
  WakeLocked();
  sent_cv_.wait(lock, [&sent] { return sent.done; });
  return sent.result;
}

bool MessageQueueCore::Post(MsgId msg, WParam wparam, LParam lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (detached_) return false;
  if (msg == kWmQuit) {
    // A second quit overwrites the first while that one is still pending.
    quit_ = Message{msg, wparam, lparam};
  } else {
    posted_.push_back({msg, wparam, lparam});
  }
  WakeLocked();
  return true;
}

void MessageQueueCore::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays set until WaitForInput clears it, so a wake that comes before the sleep is not lost.
  woken_ = true;
  WakeLocked();
}

void MessageQueueCore::WakeLocked() {
  if (!detached_) wake_();
}

bool MessageQueueCore::HasInput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasInputLocked();
}

void MessageQueueCore::WakeIfInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HasInputLocked()) WakeLocked();
}

// Serves every waiting sent message; the lock is released around each
// handler call. True when at least one was served.
bool MessageQueueCore::ServeSent(std::unique_lock<std::mutex>& lock) {
  bool served = false;
  while (!sent_.empty()) {
    Sent* sent = sent_.front();
    sent_.pop_front();
    lock.unlock();
    MsgResult result = Handle(sent->message);
    lock.lock();
    sent->result = result;
    sent->done = true;
    sent_cv_.notify_all();
    served = true;
  }
  return served;
}

bool MessageQueueCore::ServeSent() {
  std::unique_lock<std::mutex> lock(mutex_);
  return ServeSent(lock);
}

std::optional<Message> MessageQueueCore::TakeNext(bool outermost) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Message> next;
  if (!posted_.empty()) {
    next = posted_.front();
    posted_.pop_front();
  } else if (outermost) {
    next.swap(quit_);
  }
  return next;
}

MsgResult MessageQueueCore::Handle(const Message& message) {
  if (!handler_) return 0;
  return handler_(message.msg, message.wparam, message.lparam);
}

bool MessageQueueCore::DispatchUntilCloseOrQuit() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ServeSent(lock);
    bool close_next = !posted_.empty() && posted_.front().msg == kWmClose;
    // With A, close and B posted, A is handled while close and B stay queued; a quit counts only
    // once posted_ is empty.
    if (close_next || (posted_.empty() && quit_)) {
      WakeLocked();
      return false;
    }
    if (posted_.empty()) return true;
    Message next = posted_.front();
    posted_.pop_front();
    lock.unlock();
    Handle(next);
    lock.lock();
  }
}

bool MessageQueueCore::WaitForInput(std::condition_variable& cv,
                                    std::optional<Clock::time_point> until) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return woken_ || HasInputLocked(); };
  bool any = true;
  if (until) {
    any = cv.wait_until(lock, *until, ready);
  } else {
    cv.wait(lock, ready);
  }
  woken_ = false;
  return any;
}

void MessageQueueCore::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return;
    detached_ = true;
    for (Sent* sent : sent_) sent->done = true;  // result stays 0
    sent_.clear();
    posted_.clear();
    quit_.reset();
    sent_cv_.notify_all();
  }
  // Handle reads handler_ without the mutex, so Detach belongs on the owner thread.
  handler_ = nullptr;
}

bool MessageQueueCore::Detached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detached_;
}

}  // namespace kestrel::platform
