// The window's message queue on top of Qt's event loop: the message target
// the engine sends and posts its codes to, and the window thread's message
// pump for WaitWithMessages.
//
// Posted messages and sent messages from other threads wait in our own
// queue; a wake-up event makes Qt's loop (or a nested loop, such as a
// message box's) hand them to the handler, one posted message per turn,
// every waiting sent message first. While MsgWait blocks, Qt's own events
// (timers, input, painting) go on being processed but our queue is left to
// DispatchUntilCloseOrQuit, so a queued close or quit stays queued.
//
// The queue outlives its window: Detach() drops the handler, releases every
// blocked sender (result 0) and makes later Send/Post do nothing, so a
// worker that still runs can never reach a destroyed window.
//
// Thread-safety: Send, Post and Wake from any thread; the rest on the
// owner thread (the one that constructed the queue).
#pragma once

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/message_pump.h"
#include "platform/message_target.h"

namespace kestrel {

class QtMessageQueue final : public platform::IMessageTarget, public platform::IMessagePump {
 public:
  using Handler =
      std::function<platform::MsgResult(platform::MsgId, platform::WParam, platform::LParam)>;
  // Registers the queue as the calling thread's pump.
  explicit QtMessageQueue(Handler handler);
  ~QtMessageQueue() override;
  QtMessageQueue(const QtMessageQueue&) = delete;
  QtMessageQueue& operator=(const QtMessageQueue&) = delete;

  platform::MsgResult Send(platform::MsgId msg, platform::WParam wparam,
                           platform::LParam lparam) override;
  bool Post(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam) override;

  int MsgWait(platform::Waitable& object, uint32_t timeout_ms) override;
  bool DispatchUntilCloseOrQuit() override;
  void Wake() override;

  // Runs `fn` as the window's own code (a timer, a click): our queue is
  // dispatched again inside any nested loop it opens.
  void RunAsWindowCode(const std::function<void()>& fn);
  void Detach();

 private:
  class Receiver;
  struct Posted {
    platform::MsgId msg;
    platform::WParam wparam;
    platform::LParam lparam;
  };
  struct Sent {
    platform::MsgId msg;
    platform::WParam wparam;
    platform::LParam lparam;
    platform::MsgResult result = 0;
    bool done = false;
  };

  void OnWake();
  bool ServeSent(std::unique_lock<std::mutex>& lock);
  void EnsureWakeLocked();
  bool HasInputLocked() const { return !sent_.empty() || !posted_.empty(); }
  platform::MsgResult Call(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam);

  Handler handler_;
  QThread* owner_;
  Receiver* receiver_;    // lives on the owner thread; null once detached
  bool in_wait_ = false;  // owner thread only
  std::mutex mutex_;
  std::condition_variable sent_cv_;
  std::deque<Posted> posted_;
  std::deque<Sent*> sent_;
  bool wake_pending_ = false;
  bool detached_ = false;
};

}  // namespace kestrel
