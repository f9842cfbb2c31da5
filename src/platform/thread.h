// Threads and waitable objects: the stand-in for thread handles.
//
// StartThread runs `body` on a new detached thread and returns a handle
// whose Waitable is signalled when the body has returned. Dropping the
// handle (CloseHandle) never stops or joins the thread.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel::platform {

class IMessagePump;

// A manual-reset event signalled once.
class Waitable {
 public:
  void Signal();
  bool IsSignalled() const;
  // Waits up to timeout_ms (kInfinite: no limit); true when signalled.
  bool Wait(uint32_t timeout_ms);
  // Pumps to wake when the object is signalled while they wait on it.
  void AddWaiter(IMessagePump* pump);
  void RemoveWaiter(IMessagePump* pump);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  std::vector<IMessagePump*> waiters_;
};

using ThreadHandle = std::shared_ptr<Waitable>;

// Starts `body` detached. Returns nullptr when no thread could be started.
ThreadHandle StartThread(std::function<void()> body);

}  // namespace kestrel::platform
