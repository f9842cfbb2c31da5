// The kestrel program on Windows: a GUI-subsystem program with a wide
// entry point, started by the host as
// "kestrel.exe -update_wn <list key> <settings file> [flag]". One runs per
// logon session; the first publishes its window's handle in the guard's
// buffer. It prepares its run log, creates the main window hidden and runs
// the window's message loop until the window ends the run. Exit code 0 on
// every path.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Appmake.h"
#include "app/Serlog.h"
#include "platform/files.h"
#include "ui/win32/win32_main_window.h"

namespace {

using namespace kestrel;

void ShowStartupException(const std::string& message) {
  MessageBoxW(nullptr, WideFromUtf8(message).c_str(), L"检查更新", MB_OK | MB_ICONSTOP);
}

// Every path of the run is the updater's folder followed by a name; a
// folder that code page 936 cannot name would leave only relative paths.
void RefuseTheFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
  if (wchar_t* slash = wcsrchr(path, L'\\')) *slash = L'\0';
  std::wstring text =
      L"程序所在文件夹的路径含有简体中文编码(GBK)以外的字符,无法更新.\n" + std::wstring(path);
  MessageBoxW(nullptr, text.c_str(), L"提示", MB_OK | MB_ICONINFORMATION);
}

std::vector<std::string> Parameters() {
  std::vector<std::string> params;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return params;
  for (int i = 1; i < argc; ++i) params.push_back(Utf8FromWide(argv[i]));
  LocalFree(argv);
  return params;
}

// The buffer's first word: the window's handle, which fits 32 bits.
void PublishWindow(TAppMake& guard, HWND window) {
  if (guard.fGetAppInfo() == nullptr) return;
  auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
  std::memcpy(guard.fGetAppInfo(), &value, sizeof value);
}

void RunApplication(TAppMake& guard) {
  const std::string app_dir = platform::ExecutableDir();
  if (app_dir.empty()) {
    RefuseTheFolder();
    return;
  }
  std::unique_ptr<Win32FrmMain> window;
  try {
    RunLog = new TSerLog;
    RunLog->SetFileName(app_dir + "Log\\update.txt");
    window = std::make_unique<Win32FrmMain>(app_dir, Parameters());
    PublishWindow(guard, window->Handle());
    window->Run();
  } catch (const std::exception& e) {
    ShowStartupException(e.what());
  } catch (...) {
    ShowStartupException(std::string());
  }
  window.reset();
  delete RunLog;
  RunLog = nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto* guard = new TAppMake("kestrel_release", 12, platform::kPageReadWrite);
  guard->fGetAppInfo();
  if (!guard->fGetExists()) RunApplication(*guard);
  delete guard;
  return 0;
}
