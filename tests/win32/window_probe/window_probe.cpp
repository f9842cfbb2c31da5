// Reads what a person sees of the Win32 windows under wine, for the window
// tests that drive kestrel.exe with xdotool:
//   window_probe text TITLE ID OUT   the text of control ID (0: the window)
//                                    of the visible top-level window TITLE,
//                                    UTF-8, into OUT
//   window_probe rect TITLE ID       "x y w h visible enabled" of that
//                                    control, in screen pixels
//   window_probe client TITLE        "w h" of the window's client area
//   window_probe balloons OUT        the texts of the visible balloons
//                                    (tooltip windows), one a line, into OUT
//   window_probe count CLASS         how many top-level windows of CLASS
//                                    exist, hidden ones included
//   window_probe list OUT            every top-level window: class,
//                                    visible, text (for a failure's report)
// Exit status 1 when the window or control is not there.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// WM_GETTEXT itself: GetWindowTextW reads only the caption of another
// process's window, while tooltips and edits answer the message with the
// text they show.
std::wstring TextOf(HWND hwnd) {
  static wchar_t buffer[65536];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 5000, &n)) {
    return std::wstring();
  }
  return std::wstring(buffer, static_cast<size_t>(n));
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[256];
  int n = GetClassNameW(hwnd, buffer, 256);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

std::vector<HWND> TopLevel() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND hwnd, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND VisibleWindow(const std::wstring& title) {
  for (HWND hwnd : TopLevel()) {
    if (IsWindowVisible(hwnd) && TextOf(hwnd) == title) return hwnd;
  }
  return nullptr;
}

HWND Control(HWND window, int id) {
  if (id == 0) return window;
  std::pair<int, HWND> search{id, nullptr};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM arg) {
        auto* s = reinterpret_cast<std::pair<int, HWND>*>(arg);
        if (GetDlgCtrlID(child) != s->first) return TRUE;
        s->second = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

bool WriteFile8(const wchar_t* path, const std::string& text) {
  FILE* f = _wfopen(path, L"wb");
  if (f == nullptr) return false;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  if (command == L"balloons") {
    std::string out;
    for (HWND hwnd : TopLevel()) {
      if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"tooltips_class32") {
        out += Utf8(TextOf(hwnd)) + "\n";
      }
    }
    return WriteFile8(argv[2], out) ? 0 : 1;
  }
  if (command == L"list") {
    std::string out;
    for (HWND hwnd : TopLevel()) {
      out += Utf8(ClassOf(hwnd)) + (IsWindowVisible(hwnd) ? " visible " : " hidden ") +
             Utf8(TextOf(hwnd)) + "\n";
    }
    return WriteFile8(argv[2], out) ? 0 : 1;
  }
  if (command == L"count") {
    int n = 0;
    for (HWND hwnd : TopLevel()) n += ClassOf(hwnd) == argv[2] ? 1 : 0;
    std::printf("%d\n", n);
    return 0;
  }
  HWND window = VisibleWindow(argv[2]);
  HWND control = window != nullptr ? Control(window, argc >= 4 ? _wtoi(argv[3]) : 0) : nullptr;
  if (control == nullptr) return 1;
  if (command == L"text" && argc >= 5) return WriteFile8(argv[4], Utf8(TextOf(control))) ? 0 : 1;
  if (command == L"client") {
    RECT rc;
    GetClientRect(window, &rc);
    std::printf("%ld %ld\n", rc.right - rc.left, rc.bottom - rc.top);
    return 0;
  }
  if (command == L"rect") {
    RECT rc;
    GetWindowRect(control, &rc);
    std::printf("%ld %ld %ld %ld %d %d\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                IsWindowVisible(control) ? 1 : 0, IsWindowEnabled(control) ? 1 : 0);
    return 0;
  }
  return 2;
}
