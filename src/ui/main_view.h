// The main window as the window logic sees it: the controls, timers, tray
// icon and message boxes that TFrmMain drives. One implementation is the Qt
// window (qt_main_window.h); tests drive the logic with a recording one.
//
// Texts crossing this interface are UTF-8, the controls' own text form; the
// logic converts its code page 936 data before handing it over.
// Thread-safety: every member is called on the window's thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/message_target.h"

namespace kestrel {

// The components of the window, named as their objectName.
enum class TControl {
  MemText,
  LblName,
  LblFileName,
  Label1,
  LblSpeed,
  ProgressBar,
  BtnUpdate,
  BtnCancel,
  PelMsg,
  LblState,
  LblMsg,
  ProgressMsg,
};

enum class TTimer { TimerStart, TimerServer, TimeUpdate, TimeClose, TimerSpeed };

// The fixed interval of each timer in milliseconds.
int TimerIntervalMs(TTimer timer);
const char* ControlName(TControl control);
const char* TimerName(TTimer timer);

// Message box styles and answers, with the values the window's callers use.
inline constexpr int kMbOk = 0x00;
inline constexpr int kMbYesNo = 0x04;
inline constexpr int kMbIconStop = 0x10;
inline constexpr int kMbIconInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class IMainView {
 public:
  virtual ~IMainView() = default;

  // The caption of a label or button.
  virtual std::string Caption(TControl control) const = 0;
  virtual void SetCaption(TControl control, const std::string& text) = 0;
  virtual bool Enabled(TControl control) const = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual bool Visible(TControl control) const = 0;
  virtual void SetVisible(TControl control, bool visible) = 0;

  virtual void MemoAppendLine(const std::string& line) = 0;
  virtual void MemoSetLines(const std::vector<std::string>& lines) = 0;

  virtual int GaugeProgress(TControl gauge) const = 0;
  virtual void SetGaugeProgress(TControl gauge, int progress) = 0;
  virtual void SetGaugeMinimum(TControl gauge, int minimum) = 0;
  virtual void SetGaugeMaximum(TControl gauge, int maximum) = 0;

  virtual bool TimerEnabled(TTimer timer) const = 0;
  virtual void SetTimerEnabled(TTimer timer, bool enabled) = 0;

  // Makes the window visible, in front, and restores it when minimised.
  virtual void ShowInFront() = 0;
  // Brings the window to the front and restores it, without showing a
  // hidden one.
  virtual void BringToFront() = 0;
  virtual void Minimize() = 0;
  virtual void Hide() = 0;
  virtual bool WindowVisible() const = 0;
  // Ends the program: a quit is queued for the window's message loop.
  virtual void Close() = 0;

  // False where the desktop has no notification area.
  virtual bool TrayAvailable() const = 0;
  // Shows the icon with a balloon (no title, no icon, no tooltip); false
  // when the shell refused it.
  virtual bool TrayAdd(const std::string& balloon) = 0;
  // Removes the icon; false when there was none.
  virtual bool TrayDelete() = 0;

  // A box owned by the window, titled "提示"; returns kIdOk, kIdYes or kIdNo.
  virtual int ShowMessageBox(const std::string& text, int style) = 0;
  // The standard error display for an exception that reached the loop.
  virtual void ShowException(const std::string& message) = 0;

  // The window as a message target: what the engine sends its codes to.
  virtual platform::IMessageTarget* Target() = 0;
};

}  // namespace kestrel
