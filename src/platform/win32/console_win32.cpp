// Win32 console services. Ctrl-C, Ctrl-Break and the console's close come
// to a handler that the system runs on a thread of its own, which is where
// the callback runs.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <shellapi.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "platform/console.h"
#include "platform/win32/wide_text.h"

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

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    std::string utf8;
    // A lone surrogate has no UTF-8 form: the argument arrives empty and
    // fails as a path or key would.
    win32::WideToMultiByte(CP_UTF8, wide[i], utf8);
    args.push_back(std::move(utf8));
  }
  LocalFree(wide);
  return args;
}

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
