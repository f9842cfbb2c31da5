// Message target: the stand-in for a window handle.
//
// A target belongs to one owner thread. Send() runs the target's handler on
// that thread and blocks the caller until it has returned (a direct call when
// the caller is the owner). Post() queues the message and returns at once;
// posted messages are handled in the order posted. Sent messages are served
// whenever the owner pumps: in its loop and inside WaitWithMessages.
//
// Thread-safety: Send and Post may be called from any thread.
#pragma once

#include <cstdint>

namespace kestrel::platform {

using MsgId = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using MsgResult = intptr_t;

inline constexpr MsgId kWmClose = 16;
inline constexpr MsgId kWmQuit = 18;
inline constexpr MsgId kWmUser = 0x400;

class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  virtual MsgResult Send(MsgId msg, WParam wparam, LParam lparam) = 0;
  virtual bool Post(MsgId msg, WParam wparam, LParam lparam) = 0;
};

}  // namespace kestrel::platform
