// TFrmMain: the main window's decisions, free of any toolkit. It runs the
// start-up chain of one-shot timers, the two buttons, the speed display,
// the reactions to the engine's notifications and the tray icon's rules,
// and drives the controls through an IMainView.
//
// Thread-safety: everything runs on the window's thread. The engine's
// workers reach the window only through its message target, whose handler
// calls WndProc on that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "ui/main_view.h"

namespace kestrel {

class TUpdate;
class TFrmMain;

inline constexpr platform::MsgId kWmSysCommand = 0x0112;
inline constexpr platform::WParam kScMinimize = 0xF020;
inline constexpr platform::LParam kWmLButtonDblClk = 0x0203;

// Process-wide data of the window; empty or none at program start.
extern TFrmMain* FrmMain;
extern TUpdate* UpdateEngine;  // created once, never destroyed
extern std::string ArgListKey;
extern std::string ArgIniName;
extern std::string ArgShowNoUpdate;

class TFrmMain {
 public:
  // `app_dir`: the updater's folder, 8-bit, ending in a backslash.
  // `params`: the command-line parameters after the program's name, as the
  // system hands them over (UTF-8 here).
  TFrmMain(IMainView* view, std::string app_dir, std::vector<std::string> params);
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  void FormCreate();
  void TimerStartTimer();
  void TimerServerTimer();
  void TimeUpdateTimer();
  void BtnUpdateClick();
  void BtnCancelClick();
  void TimerSpeedTimer();
  void TimeCloseTimer();

  // The window's message dispatch: the tray callback, the engine's
  // notifications, and the system command the window sends itself.
  platform::MsgResult WndProc(platform::MsgId msg, platform::WParam wparam,
                              platform::LParam lparam);
  void OnUpdateNotify(platform::WParam code, platform::LParam lparam);
  void OnTrayMessage(platform::LParam mouse_message);
  int SetTrayIcon(int action, int notice);
  void MinimizeToTray();
  void Close();

  // Fields, as the rest of the window reads them.
  std::string AppDir;
  std::string ServerUrl;
  std::string IniPath;
  int32_t TrayLocked = 0;  // 1: double-clicks on the tray icon are ignored

 private:
  void ShowNoUpdate();
  void LoadChangeLog();
  void InstallStep(const char* text);
  void CheckOver();
  void InstallOver(bool failed);

  IMainView* view_;
  std::vector<std::string> params_;
};

// The speed label's caption for `bytes` received in one interval.
std::string SpeedCaption(int32_t bytes);

}  // namespace kestrel
