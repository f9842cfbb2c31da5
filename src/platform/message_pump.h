// Message pump: the calling thread's own message queue, as far as a
// message-dispatching wait needs it.
//
// A thread that owns message targets registers its pump with
// SetCurrentPump(); WaitWithMessages() finds it through CurrentPump().
// Thread-safety: a pump is used only by the thread that registered it,
// except Wake(), which any thread may call.
#pragma once

#include <cstdint>

namespace kestrel::platform {

class Waitable;

inline constexpr int kWaitObject0 = 0;
inline constexpr int kWaitInput = 1;
inline constexpr int kWaitTimeout = 258;
inline constexpr int kWaitFailed = -1;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class IMessagePump {
 public:
  virtual ~IMessagePump() = default;
  // Blocks until `object` is signalled (kWaitObject0), a message is queued
  // for this thread (kWaitInput) or `timeout_ms` elapsed (kWaitTimeout).
  virtual int MsgWait(Waitable& object, uint32_t timeout_ms) = 0;
  // Serves every pending sent message, then handles posted messages in
  // order until the queue is empty (true) or the next one is a close or
  // quit message (false; that message stays queued).
  virtual bool DispatchUntilCloseOrQuit() = 0;
  // Wakes a MsgWait in progress (used when a waitable is signalled).
  virtual void Wake() = 0;
};

// The pump of the calling thread, or nullptr when it has none.
IMessagePump* CurrentPump();
void SetCurrentPump(IMessagePump* pump);

}  // namespace kestrel::platform
