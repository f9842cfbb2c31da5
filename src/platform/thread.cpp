/*
 * Signal sets a flag under the mutex, wakes the registered pumps and releases blocked Wait calls.
 * The flag is never cleared, so later waits return at once. StartThread uses this as a completion
 * event, and its thread shares ownership of the Waitable, which therefore survives a dropped
 * handle.
 */
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/message_pump.h"

namespace kestrel::platform {

// Wake runs with mutex_ held, so it must not call back into this Waitable.
void Waitable::Signal() {
  std::vector<IMessagePump*> to_wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    to_wake = waiters_;
    // Wake while holding the lock so a waiter cannot unregister and go away
    // between the copy and the call.
    for (IMessagePump* pump : to_wake) pump->Wake();
  }
  cv_.notify_all();
}

bool Waitable::IsSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool Waitable::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; });
}

// A pump added after Signal gets no wake; IsSignalled must be checked once it is registered.
void Waitable::AddWaiter(IMessagePump* pump) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.push_back(pump);
}

void Waitable::RemoveWaiter(IMessagePump* pump) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), pump), waiters_.end());
}

ThreadHandle StartThread(std::function<void()> body) {
  auto handle = std::make_shared<Waitable>();
  try {
    std::thread([body = std::move(body), handle]() mutable {
      body();
      handle->Signal();
    }).detach();
  } catch (...) {
    return nullptr;
  }
  return handle;
}

}  // namespace kestrel::platform
