// The window's message target and its thread's message pump over a real
// Win32 window: Send and Post are SendMessageW and PostMessageW to the
// form's window, and MsgWait is MsgWaitForMultipleObjects on a wake-up
// event with the thread's input, so WaitWithMessages dispatches through
// PeekMessageW as any Win32 program does.
//
// Post(kWmQuit) raises the thread's quit as PostQuitMessage does, so it is
// taken only once no other posted message waits, and two make one: on the
// window's thread at once, from another thread through a relay message
// (kWmRaiseQuit) that Deliver turns into PostQuitMessage in its turn.
//
// The target outlives its window (the engine may still hold it): once
// detached, Send returns 0 and Post false, as they do for a destroyed
// window's handle, and a sender already blocked is served 0. The window's
// procedure hands messages to its handler only while Attached(), since a
// detached target serves the blocked senders through that procedure.
// Thread-safety: Send, Post and Wake from any thread; MsgWait,
// DispatchUntilCloseOrQuit and Detach on the window's thread only.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/message_pump.h"
#include "platform/message_target.h"

namespace kestrel {

// A quit raised from another thread, on its way to the window's thread.
inline constexpr UINT kWmRaiseQuit = WM_APP + 2;

class Win32WindowTarget final : public platform::IMessageTarget, public platform::IMessagePump {
 public:
  // Registers the target as the calling thread's pump.
  Win32WindowTarget();
  ~Win32WindowTarget() override;
  Win32WindowTarget(const Win32WindowTarget&) = delete;
  Win32WindowTarget& operator=(const Win32WindowTarget&) = delete;

  void Attach(HWND window) { window_.store(window); }
  // Drops the window, serves every sender blocked on it (0) and stops
  // being the thread's pump.
  void Detach();
  bool Attached() const { return window_.load() != nullptr; }
  HWND Window() const { return window_.load(); }

  platform::MsgResult Send(platform::MsgId msg, platform::WParam wparam,
                           platform::LParam lparam) override;
  bool Post(platform::MsgId msg, platform::WParam wparam, platform::LParam lparam) override;

  int MsgWait(platform::Waitable& object, uint32_t timeout_ms) override;
  bool DispatchUntilCloseOrQuit() override;
  void Wake() override;

  // The dialog-style keyboard handling (Tab between the controls) for a
  // message taken from the queue, then the usual dispatch; a relayed quit
  // is raised here.
  static void Deliver(HWND dialog, MSG& msg);

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<int> sending_{0};  // Send calls between reading the window and their reply
  const DWORD owner_;            // the window's thread
  HANDLE wake_;                  // auto-reset; set when a waited-on object is signalled
};

}  // namespace kestrel
