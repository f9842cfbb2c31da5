// The main window in Qt 6 Widgets: the IMainView that TFrmMain drives,
// with the components of the form (each QObject named as its component),
// the timers, the tray icon and the message boxes, and the window's
// message queue (qt_message_queue.h) as its message target.
//
// Thread-safety: GUI thread only; other threads reach the window through
// Target(), which outlives the window.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/Unit_main.h"
#include "ui/main_view.h"
#include "ui/qt_message_queue.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace kestrel {

// Every message box of the program passes here first: when a seam is set
// it answers instead of a real box (kIdOk, kIdYes or kIdNo). For tests.
using MessageBoxSeam =
    std::function<int(const std::string& title, const std::string& text, int style)>;
void SetMessageBoxSeam(MessageBoxSeam seam);

class QtFrmMain final : public QWidget, public IMainView {
 public:
  // Builds the hidden form, makes it FrmMain and runs FormCreate.
  QtFrmMain(std::string app_dir, std::vector<std::string> params);
  ~QtFrmMain() override;

  TFrmMain* Form() { return form_.get(); }
  // The program's end was requested and taken from the queue.
  bool Closed() const { return closed_; }
  bool TrayShown() const { return tray_ != nullptr; }
  const std::string& LastBalloon() const { return last_balloon_; }
  QSystemTrayIcon* TrayIcon() const { return tray_; }
  // Delivers a tray mouse message as the shell would.
  void TrayCallback(platform::LParam mouse_message);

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
  platform::IMessageTarget* Target() override { return queue_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildTimers();
  QLabel* AddLabel(QWidget* parent, TControl control, int x, int y, int w, int h,
                   const char* caption);
  QProgressBar* AddGauge(QWidget* parent, TControl control, int x, int y, int w, int h);
  QWidget* Control(TControl control) const;
  // Runs a handler as the window's code; an exception is shown, as the
  // application object shows one that reaches its loop.
  void Guarded(const std::function<void()>& fn);
  platform::MsgResult Dispatch(platform::MsgId msg, platform::WParam wparam,
                               platform::LParam lparam);
  void CenterOnScreen();
  int AskBox(const std::string& title, const std::string& text, int style);

  QtMessageQueue* queue_;  // never deleted: the engine may hold it longer
  std::unique_ptr<TFrmMain> form_;
  std::map<TControl, QWidget*> controls_;
  std::map<TTimer, QTimer*> timers_;
  QPlainTextEdit* memo_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::string last_balloon_;
  bool closed_ = false;
};

}  // namespace kestrel
