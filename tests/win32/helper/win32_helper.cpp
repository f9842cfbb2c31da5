// A program for the Win32 process tests; tests copy it under the names
// they need.
//   win32_helper [window|stubborn|plain|exit] [ready-file]
// "window" has a top-level window that ends the program on WM_CLOSE, as a
// host program does; "stubborn" has one that ignores WM_CLOSE, so only
// TerminateProcess ends it; "plain" has no window. The ready file is made
// once the window exists. Started with no arguments under a name that
// begins with "setup", it writes "setup-ran.txt" beside itself and ends,
// as an installer run from "runset" would. It ends by itself after ten minutes, so that a
// failed test cannot leave it behind for long.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <shellapi.h>

#include <string>

namespace {

bool g_stubborn = false;

LRESULT CALLBACK HelperProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE && g_stubborn) return 0;
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, msg, wparam, lparam);
}

void MakeWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = HelperProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KestrelWin32Helper";
  RegisterClassW(&wc);
  CreateWindowExW(0, wc.lpszClassName, L"kestrel helper", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                  nullptr, nullptr, wc.hInstance, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self = path;
  std::wstring dir = self.substr(0, self.find_last_of(L"\\/") + 1);
  std::wstring name = self.substr(dir.size());
  bool setup = argc == 1 && (name.rfind(L"setup", 0) == 0 || name.rfind(L"SETUP", 0) == 0);
  std::wstring mode = argc > 1 ? argv[1] : setup ? L"exit" : L"window";
  if (setup) {
    HANDLE ran = CreateFileW((dir + L"setup-ran.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    if (ran != INVALID_HANDLE_VALUE) CloseHandle(ran);
  }
  g_stubborn = mode == L"stubborn";
  if (mode != L"plain") MakeWindow();
  if (mode == L"exit") Sleep(500);
  if (argc > 2) {
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  if (mode == L"exit") return 0;
  SetTimer(nullptr, 0, 600000, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) break;
    DispatchMessageW(&msg);
  }
  return 0;
}
