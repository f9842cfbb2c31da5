// The window's message target and its thread's pump over Win32 (SendMessageW,
// PostMessageW, MsgWaitForMultipleObjects): the shared queue suite, on a
// message-only window whose procedure hands every message to the suite's
// handler while the target is attached, as the form's does.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <utility>

#include "platform/message_queue_core.h"
#include "support/Md5.h"
#include "testing/message_queue_suite.h"
#include "ui/win32/win32_window_target.h"

namespace kestrel {
namespace {

class Win32QueueHarness {
 public:
  explicit Win32QueueHarness(platform::MessageQueueCore::Handler handler)
      : handler_(std::move(handler)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrelQueueSuite";
    RegisterClassW(&wc);  // fails, harmlessly, once the class exists
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    target_.Attach(window_);
  }
  ~Win32QueueHarness() {
    target_.Detach();
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    // Nothing (a quit included) is left for the next test's queue.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  Win32QueueHarness(const Win32QueueHarness&) = delete;
  Win32QueueHarness& operator=(const Win32QueueHarness&) = delete;

  Win32WindowTarget& Get() { return target_; }

  // As the form's loop, but the quit goes to the handler like any other
  // message.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG msg;
      while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) {
          Win32WindowTarget::Deliver(nullptr, msg);
        } else if (target_.Attached()) {
          handler_(platform::kWmQuit, msg.wParam, 0);
        }
      }
    }
    return true;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32QueueHarness*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || !self->target_.Attached())
      return msg >= WM_USER || msg == WM_CLOSE ? 0 : DefWindowProcW(window, msg, wparam, lparam);
    return self->handler_(msg, wparam, lparam);
  }

  platform::MessageQueueCore::Handler handler_;
  Win32WindowTarget target_;  // made on the test's thread: its pump
  HWND window_ = nullptr;
};

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32Window, MessageQueueSuite, Win32QueueHarness);
}  // namespace testing
}  // namespace kestrel
