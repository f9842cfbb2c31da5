// The message queue of one owner thread, without the waiting: the sent and
// posted messages, the quit, and the order they are handled in. Each
// message pump (the plain loop, the window's loop over Qt, a Win32 thread
// queue) owns one core and adds only how its thread sleeps and wakes.
//
// Order: every waiting sent message first, then posted messages in the
// order posted, then the quit. Post(kWmQuit) stands in for PostQuitMessage:
// it raises the queue's quit instead of queueing a message, and the quit is
// taken only when no other posted message is waiting, so what was posted
// after it is handled before it (a close too). Two quits before one is
// taken make one; the later wparam wins.
//
// The wake hook. The core calls `wake` whenever input may be waiting for
// the owner: a message posted or sent from any thread, Wake(), or
// WakeIfInput(). Its contract:
//   - it runs on any thread, with the core's lock held, so it must return
//     promptly, must not block, and must not call back into the core;
//   - it may be called more often than there is input (the owner finds
//     nothing and sleeps again), but after it returns the owner must look
//     at the queue again (a condition variable notified, an event posted
//     to the owner's loop, a thread message, a set event).
//   - it is never called once Detach() has returned.
//
// Lock order: a Waitable's lock may be held while the core's lock is taken
// (Waitable::Signal wakes the pumps waiting on it), and the hook runs under
// the core's lock, so whatever lock the hook takes comes last. Hence the
// core never calls a Waitable, nor the handler, while holding its lock,
// and nothing that holds the hook's lock may call into the core.
//
// Detach() drops the handler, releases every blocked sender (result 0) and
// makes later Send/Post do nothing, so a worker that still runs can never
// reach an owner that is gone.
//
// Thread-safety: Send, Post and Wake from any thread; everything else on
// the owner thread (the one that constructed the core) only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/message_target.h"

namespace kestrel::platform {

struct Message {
  MsgId msg;
  WParam wparam;
  LParam lparam;
};

class MessageQueueCore {
 public:
  using Handler = std::function<MsgResult(MsgId, WParam, LParam)>;
  using WakeHook = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  MessageQueueCore(Handler handler, WakeHook wake);
  MessageQueueCore(const MessageQueueCore&) = delete;
  MessageQueueCore& operator=(const MessageQueueCore&) = delete;

  // On the owner thread Send is a direct call; from another thread it
  // queues the message and blocks until the owner has handled it (0 when
  // the core is or becomes detached).
  MsgResult Send(MsgId msg, WParam wparam, LParam lparam);
  // False once detached.
  bool Post(MsgId msg, WParam wparam, LParam lparam);
  // Marks the queue woken (see WaitForInput) and calls the hook.
  void Wake();

  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
  // True when a sent or posted message or the quit is waiting.
  bool HasInput() const;
  // Calls the hook when input is waiting: for an owner that took one
  // message of several and wants another turn.
  void WakeIfInput();
  // Serves every waiting sent message; true when at least one was served.
  bool ServeSent();
  // Removes the next posted message, or the quit when no other is posted,
  // and returns it unhandled; nullopt when nothing is waiting. Sent
  // messages are the caller's to serve first. The quit belongs to the
  // owner's outermost loop: a loop nested in a handler (a message box's)
  // passes outermost = false, so the quit stays until the handler has
  // returned and the box stays until it is answered.
  std::optional<Message> TakeNext(bool outermost = true);
  // Hands a message to the handler (nothing once detached).
  MsgResult Handle(const Message& message);
  // Serves sent messages and handles posted ones until nothing is waiting
  // (true) or a close or the quit is next (false; it stays queued and the
  // hook is called, so the owner's loop takes it later).
  bool DispatchUntilCloseOrQuit();
  // For owners that sleep on a condition variable whose notify is their
  // hook: blocks until input is waiting or Wake() was called since the
  // last wait, or until `until`. True unless it timed out.
  bool WaitForInput(std::condition_variable& cv, std::optional<Clock::time_point> until);

  void Detach();
  bool Detached() const;

 private:
  struct Sent {
    Message message;
    MsgResult result = 0;
    bool done = false;
  };

  bool HasInputLocked() const { return !sent_.empty() || !posted_.empty() || quit_.has_value(); }
  bool ServeSent(std::unique_lock<std::mutex>& lock);
  void WakeLocked();

  Handler handler_;  // owner thread only
  const WakeHook wake_;
  const std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable sent_cv_;  // a sent message was handled
  std::deque<Message> posted_;
  std::deque<Sent*> sent_;
  std::optional<Message> quit_;
  bool woken_ = false;
  bool detached_ = false;
};

}  // namespace kestrel::platform
