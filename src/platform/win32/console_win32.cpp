// Win32 console services. Ctrl-C, Ctrl-Break and the console's close come
// to a handler that the system runs on a thread of its own, which is where
// the callback runs.
#include <windows.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "platform/console.h"

namespace kestrel::platform {

namespace {

std::mutex g_mutex;
std::function<void()>* g_on_interrupt = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_on_interrupt == nullptr) return FALSE;
  (*g_on_interrupt)();
  return TRUE;
}

bool IsConsole(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode);
}

}  // namespace

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

void ExitAtOnce(int status, const char* message) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), message, static_cast<DWORD>(strlen(message)), &written,
            nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached
}

struct InterruptWatcher::Impl {
  std::function<void()> on_interrupt;
};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_interrupt = std::move(on_interrupt);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_on_interrupt = &impl_->on_interrupt;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_on_interrupt = nullptr;
}

}  // namespace kestrel::platform
