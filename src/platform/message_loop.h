// A plain owner-thread message loop: the message target and message pump
// of one thread, for the console front end and the tests.
//
// The thread that constructs the loop is its owner; construction registers
// the loop as that thread's pump. Every message goes to one handler. The
// queue and its order are MessageQueueCore's; this loop sleeps on a
// condition variable that the core's wake hook notifies.
// Thread-safety: Send, Post and Wake from any thread; everything else on
// the owner thread only.
#pragma once

#include <condition_variable>
#include <functional>

#include "platform/message_pump.h"
#include "platform/message_queue_core.h"
#include "platform/message_target.h"

namespace kestrel::platform {

class MessageLoop final : public IMessageTarget, public IMessagePump {
 public:
  using Handler = MessageQueueCore::Handler;

  explicit MessageLoop(Handler handler);
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  MsgResult Send(MsgId msg, WParam wparam, LParam lparam) override;
  bool Post(MsgId msg, WParam wparam, LParam lparam) override;

  int MsgWait(Waitable& object, uint32_t timeout_ms) override;
  bool DispatchUntilCloseOrQuit() override;
  void Wake() override;

  // Handles messages until a quit message is taken; returns its wparam.
  // A close message is handed to the handler like any other.
  WParam Run();
  // Handles messages until `done` holds or timeout_ms elapsed; true when
  // `done` held. `done` is also polled every few milliseconds. A quit is
  // handed to the handler like any other message. For tests.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeout_ms);
  // Drops the handler and releases blocked senders; later Send and Post
  // do nothing (see MessageQueueCore::Detach).
  void Detach();

 private:
  std::condition_variable cv_;  // notified by the core's wake hook
  MessageQueueCore core_;
};

}  // namespace kestrel::platform
