// The main window on plain Win32 controls: the IMainView that TFrmMain
// drives. The form is a top-level window of its own class with a client
// area of 482x303; each component is a child control whose ID is
// ControlId() of its TControl (an EDIT, STATICs, msctls_progress32 bars,
// two BUTTONs and a panel with its own children); each timer a SetTimer
// timer whose ID is TimerId(); the tray icon is Shell_NotifyIconW with
// NIF_INFO balloons; the boxes are MessageBoxW. The engine's codes arrive
// as real window messages through Win32WindowTarget.
//
// Thread-safety: the window's thread only; other threads reach the window
// through Target(), which outlives it.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/Unit_main.h"
#include "ui/main_view.h"
#include "ui/win32/win32_window_target.h"

namespace kestrel {

inline constexpr wchar_t kFormClassName[] = L"KestrelFrmMain";
inline constexpr UINT kTrayIconId = 1;
// Close()'s request to end the run, posted to the form (see QuitRequest).
inline constexpr UINT kWmQuitRequest = WM_APP + 1;

int ControlId(TControl control);
UINT_PTR TimerId(TTimer timer);

class Win32FrmMain final : public IMainView {
 public:
  // Builds the hidden form, makes it FrmMain and runs FormCreate.
  Win32FrmMain(std::string app_dir, std::vector<std::string> params);
  ~Win32FrmMain() override;
  Win32FrmMain(const Win32FrmMain&) = delete;
  Win32FrmMain& operator=(const Win32FrmMain&) = delete;

  HWND Handle() const { return window_; }
  HWND ControlHandle(TControl control) const { return controls_.at(control); }
  TFrmMain* Form() { return form_.get(); }
  // Runs the window's message loop until the quit; returns its code.
  int Run();

  std::string Caption(TControl control) const override;
  void SetCaption(TControl control, const std::string& text) override;
  bool Enabled(TControl control) const override;
  void SetEnabled(TControl control, bool enabled) override;
  bool Visible(TControl control) const override;
  void SetVisible(TControl control, bool visible) override;
  void MemoAppendLine(const std::string& line) override;
  void MemoSetLines(const std::vector<std::string>& lines) override;
  int GaugeProgress(TControl gauge) const override;
  void SetGaugeProgress(TControl gauge, int progress) override;
  void SetGaugeMinimum(TControl gauge, int minimum) override;
  void SetGaugeMaximum(TControl gauge, int maximum) override;
  bool TimerEnabled(TTimer timer) const override;
  void SetTimerEnabled(TTimer timer, bool enabled) override;
  void ShowInFront() override;
  void BringToFront() override;
  void Minimize() override;
  void Hide() override;
  bool WindowVisible() const override;
  void Close() override;
  bool TrayAvailable() const override;
  bool TrayAdd(const std::string& balloon) override;
  bool TrayDelete() override;
  int ShowMessageBox(const std::string& text, int style) override;
  void ShowException(const std::string& message) override;
  platform::IMessageTarget* Target() override { return target_; }

 private:
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  void CreateForm();
  void BuildControls();
  HWND AddControl(HWND parent, TControl control, const wchar_t* cls, DWORD style, int x, int y,
                  int w, int h, const char* caption);
  void OnCommand(int id, int code);
  void OnTimer(UINT_PTR id);
  // Runs window code; an exception is shown, as the loop shows one.
  template <typename Fn>
  void Guarded(Fn&& fn);
  void CenterOnScreen();
  void QuitRequest();
  void PostQuitRequest();
  int Box(const wchar_t* title, const std::string& text, UINT style);

  Win32WindowTarget* target_;  // never deleted: the engine may hold it longer
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HFONT label_font_ = nullptr;  // the largest size of the face that fits a label
  HICON icon_ = nullptr;
  HBRUSH memo_brush_ = nullptr;
  std::unique_ptr<TFrmMain> form_;
  std::map<TControl, HWND> controls_;
  std::map<TControl, std::pair<int, int>> ranges_;  // the gauges' minimum and maximum
  std::set<TTimer> running_;
  bool tray_added_ = false;
  int boxes_open_ = 0;
  bool quit_requested_ = false;  // a kWmQuitRequest is queued
  bool quit_deferred_ = false;   // a quit request came while a box was open
};

// Converts between the view's UTF-8 and the controls' UTF-16.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

}  // namespace kestrel
