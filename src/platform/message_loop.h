// A plain owner-thread message loop: the message target and message pump
// of one thread, for the console front end and the tests.
//
// The thread that constructs the loop is its owner; construction registers
// the loop as that thread's pump. Every message goes to one handler.
// Thread-safety: Send and Post from any thread; everything else on the
// owner thread only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/message_pump.h"
#include "platform/message_target.h"

namespace kestrel::platform {

class MessageLoop final : public IMessageTarget, public IMessagePump {
 public:
  using Handler = std::function<MsgResult(MsgId, WParam, LParam)>;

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
  // `done` held. `done` is also polled every few milliseconds. For tests.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeout_ms);

 private:
  struct Posted {
    MsgId msg;
    WParam wparam;
    LParam lparam;
  };
  struct Sent {
    MsgId msg;
    WParam wparam;
    LParam lparam;
    MsgResult result = 0;
    bool done = false;
  };
  bool ServeSent(std::unique_lock<std::mutex>& lock);
  bool HasInputLocked() const;

  Handler handler_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable cv_;       // input arrived or woken
  std::condition_variable sent_cv_;  // a sent message was handled
  std::deque<Posted> posted_;
  std::deque<Sent*> sent_;
  bool woken_ = false;
};

}  // namespace kestrel::platform
