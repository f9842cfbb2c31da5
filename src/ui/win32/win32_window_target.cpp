#include "ui/win32/win32_window_target.h"

#include "platform/thread.h"
#include "ui/win32/win32_main_window.h"

namespace kestrel {

Win32WindowTarget::Win32WindowTarget()
    : owner_(GetCurrentThreadId()), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  platform::SetCurrentPump(this);
}

Win32WindowTarget::~Win32WindowTarget() {
  if (platform::CurrentPump() == this) platform::SetCurrentPump(nullptr);
  if (wake_ != nullptr) CloseHandle(wake_);
}

platform::MsgResult Win32WindowTarget::Send(platform::MsgId msg, platform::WParam wparam,
                                            platform::LParam lparam) {
  // Counted before the window is read, so that Detach, which drops the
  // window first, sees every sender that may still block on it.
  ++sending_;
  HWND window = window_.load();
  const platform::MsgResult result =
      window == nullptr ? 0 : SendMessageW(window, msg, wparam, lparam);
  --sending_;
  return result;
}

bool Win32WindowTarget::Post(platform::MsgId msg, platform::WParam wparam,
                             platform::LParam lparam) {
  HWND window = window_.load();
  if (window == nullptr) return false;
  if (msg == WM_QUIT && GetCurrentThreadId() == owner_) {
    PostQuitMessage(static_cast<int>(wparam));
    return true;
  }
  if (msg == WM_QUIT) return PostMessageW(window, kWmRaiseQuit, wparam, 0) != FALSE;
  return PostMessageW(window, msg, wparam, lparam) != FALSE;
}

void Win32WindowTarget::Detach() {
  window_.store(nullptr);
  if (platform::CurrentPump() == this) platform::SetCurrentPump(nullptr);
  // A sender that read the window before it was dropped waits in
  // SendMessageW until this thread serves it; the procedure, no longer
  // attached, answers 0.
  while (sending_.load() > 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

int Win32WindowTarget::MsgWait(platform::Waitable& object, uint32_t timeout_ms) {
  object.AddWaiter(this);
  int result = platform::kWaitObject0;
  if (!object.IsSignalled()) {
    DWORD r = MsgWaitForMultipleObjects(1, &wake_, FALSE, timeout_ms, QS_ALLINPUT);
    if (object.IsSignalled()) {
      result = platform::kWaitObject0;
    } else if (r == WAIT_TIMEOUT) {
      result = platform::kWaitTimeout;
    } else if (r == WAIT_FAILED) {
      result = platform::kWaitFailed;
    } else {
      // Input, or a wake-up without the object: the caller dispatches and
      // waits again.
      result = platform::kWaitInput;
    }
  }
  object.RemoveWaiter(this);
  return result;
}

void Win32WindowTarget::Deliver(HWND dialog, MSG& msg) {
  if (msg.message == kWmRaiseQuit) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return;
  }
  if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// PeekMessageW serves the sent messages itself; a close, a quit or the
// form's request to quit at the head of the queue stays there for the
// window's own loop.
bool Win32WindowTarget::DispatchUntilCloseOrQuit() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT || msg.message == WM_CLOSE || msg.message == kWmQuitRequest) {
      return false;
    }
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    Deliver(window_.load(), msg);
  }
  return true;
}

void Win32WindowTarget::Wake() {
  if (wake_ != nullptr) SetEvent(wake_);
}

}  // namespace kestrel
