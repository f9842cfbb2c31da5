// The window's message queue on top of Qt's event loop: the message target
// the engine sends and posts its codes to, and the window thread's message
// pump for WaitWithMessages.
//
// Posted messages and sent messages from other threads wait in our own
// queue (MessageQueueCore); a wake-up event makes Qt's loop (or a nested loop, such as a
// message box's) hand them to the handler, one posted message per turn,
// every waiting sent message first. While MsgWait blocks, Qt's own events
// (timers, input, painting) go on being processed but our queue is left to
// DispatchUntilCloseOrQuit, so a queued close or quit stays queued. A loop
// nested in the window's code (a message box's) leaves the quit to the
// outermost loop, so an open box stays until it is answered.
//
// The queue outlives its window: Detach() drops the handler, releases every
// blocked sender (result 0) and makes later Send/Post do nothing, so a
// worker that still runs can never reach a destroyed window.
//
// Thread-safety: Send, Post and Wake from any thread; the rest on the
// owner thread (the one that constructed the queue).
#pragma once

#include <QObject>
#include <atomic>
#include <functional>

#include "platform/message_pump.h"
#include "platform/message_queue_core.h"
#include "platform/message_target.h"

namespace kestrel {

class QtMessageQueue final : public platform::IMessageTarget, public platform::IMessagePump {
 public:
  using Handler = platform::MessageQueueCore::Handler;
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
  class WindowCodeScope;

  void OnWake();
  // The core's wake hook: at most one wake-up event waits in Qt's queue.
  void PostWakeEvent();
  platform::MsgResult Call(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam);

  Handler handler_;
  Receiver* receiver_;         // lives on the owner thread; deleted once detached
  bool in_wait_ = false;       // owner thread only
  int window_code_depth_ = 0;  // owner thread only; see WindowCodeScope
  std::atomic<bool> wake_pending_{false};
  platform::MessageQueueCore core_;
};

}  // namespace kestrel
