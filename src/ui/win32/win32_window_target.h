// The window's message target and its thread's message pump over a real
// Win32 window: Send and Post are SendMessageW and PostMessageW to the
// form's window, and MsgWait is MsgWaitForMultipleObjects on a wake-up
// event with the thread's input, so WaitWithMessages dispatches through
// PeekMessageW as any Win32 program does.
//
// The target outlives its window (the engine may still hold it): once the
// window is gone Send returns 0 and Post false, as they do for a
// destroyed window's handle.
// Thread-safety: Send, Post and Wake from any thread; MsgWait and
// DispatchUntilCloseOrQuit on the window's thread only.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/message_pump.h"
#include "platform/message_target.h"

namespace kestrel {

class Win32WindowTarget final : public platform::IMessageTarget, public platform::IMessagePump {
 public:
  // Registers the target as the calling thread's pump.
  Win32WindowTarget();
  ~Win32WindowTarget() override;
  Win32WindowTarget(const Win32WindowTarget&) = delete;
  Win32WindowTarget& operator=(const Win32WindowTarget&) = delete;

  void Attach(HWND window) { window_.store(window); }
  void Detach() { window_.store(nullptr); }
  HWND Window() const { return window_.load(); }

  platform::MsgResult Send(platform::MsgId msg, platform::WParam wparam,
                           platform::LParam lparam) override;
  bool Post(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam) override;

  int MsgWait(platform::Waitable& object, uint32_t timeout_ms) override;
  bool DispatchUntilCloseOrQuit() override;
  void Wake() override;

  // The dialog-style keyboard handling (Tab between the controls) for a
  // message taken from the queue, then the usual dispatch.
  static void Deliver(HWND dialog, MSG& msg);

 private:
  std::atomic<HWND> window_{nullptr};
  HANDLE wake_;  // auto-reset; set when a waited-on object is signalled
};

}  // namespace kestrel
