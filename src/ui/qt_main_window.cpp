/*
 * Shows the updater's window in Qt and hands what happens in it to a TFrmMain, which drives the
 * controls, timers and tray icon back through the IMainView members here. Clicks, timer ticks,
 * tray events and posted messages reach the form inside Guarded, which turns an exception into an
 * error box. The maps controls_ and timers_ lead from enum values to Qt objects and must be filled
 * before the form starts its first timer. Closing is itself a message: Close posts kWmQuit, and
 * Dispatch then hides the window and ends Qt's loop.
 */
#include "ui/qt_main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "update/Unit_update.h"

namespace kestrel {

namespace {

// While this holds no function, AskBox shows a real box; once SetMessageBoxSeam has put one in,
// that function gives the answers instead.
MessageBoxSeam& Seam() {
  static MessageBoxSeam seam;
  return seam;
}

QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), utf8.size()); }
std::string U(const QString& text) { return text.toUtf8().toStdString(); }

// Tray mouse messages as the shell reports them to the window.
constexpr platform::LParam kWmLButtonUp = 0x0202;
constexpr platform::LParam kWmRButtonUp = 0x0205;
constexpr platform::LParam kWmMButtonUp = 0x0208;
constexpr platform::LParam kNinBalloonUserClick = 0x0405;

// The program's icon: a blue tile with a white downward arrow.
QIcon AppIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1E, 0x6F, 0xD9));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setBrush(Qt::white);
  p.drawRect(13, 6, 6, 12);
  const QPointF arrow[] = {{7, 16}, {25, 16}, {16, 26}};
  p.drawPolygon(arrow, 3);
  return QIcon(pixmap);
}

// "宋体" where the system has it; else a Song face made to its measure
// (its 12-pixel line is 12 pixels high), else any CJK face of that size.
QFont FormFont() {
  QStringList families = QFontDatabase::families();
  QString family = QStringLiteral("Noto Sans CJK SC");
  // The first name found wins, so the order is the order of preference; the sans face set above
  // remains when none is installed.
  for (const char* name : {"宋体", "SimSun", "AR PL UMing CN"}) {
    if (families.contains(QString::fromUtf8(name))) {
      family = QString::fromUtf8(name);
      break;
    }
  }
  QFont font(family);
  // Set in pixels, not points, because the controls have fixed pixel geometry that would not grow
  // with the screen's resolution setting.
  font.setPixelSize(12);
  return font;
}

// Whether a label `height` pixels high shows a line in `font` whole: the
// line box fits, and so does the ink of the tallest and deepest glyphs a
// caption or a file name has (some faces draw below their own descent).
bool LineFits(const QFont& font, int height) {
  const QFontMetrics fm(font);
  if (fm.height() > height) return false;
  const QRect ink = fm.tightBoundingRect(QString::fromUtf8("文件名称：速率当前状态gjpqy|[]_"))
                        .translated(0, fm.ascent());  // the line at the label's top
  // tightBoundingRect measures from the baseline, so the shift by the ascent makes row 0 the
  // label's top. bottom() is the last row used: in a label 12 high it may be 11 at most.
  return ink.top() >= 0 && ink.bottom() < height;
}

// The form's font at the largest size that fits a label `height` pixels
// high: a face's line can be taller than its size (a sans CJK face's
// 12-pixel line is 17 high), and the label would cut the text's top and
// bottom off.
QFont LabelFont(const QFont& form, int height) {
  QFont font = form;
  // Tries the form's size first and goes down to 7; if even that does not fit, the font stays at
  // 7.
  for (int px = form.pixelSize(); px > 6; --px) {
    font.setPixelSize(px);
    if (LineFits(font, height)) break;
  }
  return font;
}

}  // namespace

void SetMessageBoxSeam(MessageBoxSeam seam) { Seam() = std::move(seam); }

// The order of the steps matters. The font comes before BuildControls, since AddLabel derives
// label fonts from it, and FormCreate comes last, since it starts TimerStart through timers_.
QtFrmMain::QtFrmMain(std::string app_dir, std::vector<std::string> params)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      queue_(new QtMessageQueue([this](platform::MsgId m, platform::WParam w, platform::LParam l) {
        return Dispatch(m, w, l);
      })) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QString::fromUtf8("检查更新"));
  setWindowIcon(AppIcon());
  setFont(FormFont());
  setFixedSize(482, 303);
  BuildControls();
  BuildTimers();
  CenterOnScreen();
  form_ = std::make_unique<TFrmMain>(this, std::move(app_dir), std::move(params));
  FrmMain = form_.get();
  form_->FormCreate();
}

QtFrmMain::~QtFrmMain() {
  // The queue's callback captures this window, so it is cut off before the form and the controls
  // go away.
  queue_->Detach();
  // The global is cleared only while it still points to this window's form, so that a form
  // registered later is left in place.
  if (FrmMain == form_.get()) FrmMain = nullptr;
  TrayDelete();
}

QLabel* QtFrmMain::AddLabel(QWidget* parent, TControl control, int x, int y, int w, int h,
                            const char* caption) {
  auto* label = new QLabel(parent);
  // File names come from the server: "<b>x</b>.dat" is a name, not markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(caption));
  // At the top, as the form's labels lay out their line.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFont(LabelFont(font(), h));
  label->setObjectName(QString::fromUtf8(ControlName(control)));
  label->setGeometry(x, y, w, h);
  controls_[control] = label;
  return label;
}

QProgressBar* QtFrmMain::AddGauge(QWidget* parent, TControl control, int x, int y, int w, int h) {
  auto* gauge = new QProgressBar(parent);
  gauge->setObjectName(QString::fromUtf8(ControlName(control)));
  gauge->setGeometry(x, y, w, h);
  gauge->setRange(0, 100);
  gauge->setValue(0);
  // Qt replaces %p with the percentage reached; the second percent sign is printed as it is.
  gauge->setFormat(QStringLiteral("%p%"));
  gauge->setAlignment(Qt::AlignCenter);
  QPalette palette = gauge->palette();
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::black);
  gauge->setPalette(palette);
  controls_[control] = gauge;
  return gauge;
}

void QtFrmMain::BuildControls() {
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("MemText"));
  memo_->setGeometry(8, 8, 466, 193);
  memo_->setReadOnly(true);
  controls_[TControl::MemText] = memo_;
  AddLabel(this, TControl::LblName, 8, 216, 60, 12, "文件名称：");
  AddLabel(this, TControl::LblFileName, 75, 216, 206, 13, "点击\"开始更新\"");
  AddLabel(this, TControl::Label1, 288, 216, 36, 12, "速率：");
  AddLabel(this, TControl::LblSpeed, 328, 216, 129, 12, "0 kb/s");
  AddGauge(this, TControl::ProgressBar, 8, 235, 466, 20);
  auto add_button = [this](TControl control, int x, const char* caption,
                           void (TFrmMain::*click)()) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setObjectName(QString::fromUtf8(ControlName(control)));
    button->setGeometry(x, 270, 75, 25);
    // The form does not exist yet when the buttons are made, so form_ is read at the click and not
    // captured here.
    connect(button, &QPushButton::clicked, this,
            [this, click] { Guarded([&] { (form_.get()->*click)(); }); });
    controls_[control] = button;
    return button;
  };
  // BtnUpdateClick tells start from stop by comparing this caption with its kStartCaption, so the
  // two texts must stay identical.
  QPushButton* update = add_button(TControl::BtnUpdate, 304, "开始更新", &TFrmMain::BtnUpdateClick);
  QPushButton* cancel = add_button(TControl::BtnCancel, 399, "取消更新", &TFrmMain::BtnCancelClick);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("PelMsg"));
  panel->setGeometry(51, 90, 385, 57);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setAutoFillBackground(true);
  panel->hide();
  controls_[TControl::PelMsg] = panel;
  // Children of the panel are placed relative to it and are shown and hidden with it: this label
  // at 8, 10 appears at 59, 100 in the window.
  AddLabel(panel, TControl::LblState, 8, 10, 60, 12, "当前状态：");
  AddLabel(panel, TControl::LblMsg, 72, 10, 297, 12, "");
  AddGauge(panel, TControl::ProgressMsg, 8, 28, 369, 20);
  setTabOrder(memo_, update);
  setTabOrder(update, cancel);
  setTabOrder(cancel, panel);
}

// The timers are created stopped. A QTimer repeats, so a one-shot step ends only because its
// handler in TFrmMain switches the timer off first; TimerSpeed is the one that keeps ticking.
void QtFrmMain::BuildTimers() {
  const std::pair<TTimer, void (TFrmMain::*)()> timers[] = {
      {TTimer::TimerStart, &TFrmMain::TimerStartTimer},
      {TTimer::TimerServer, &TFrmMain::TimerServerTimer},
      {TTimer::TimeUpdate, &TFrmMain::TimeUpdateTimer},
      {TTimer::TimeClose, &TFrmMain::TimeCloseTimer},
      {TTimer::TimerSpeed, &TFrmMain::TimerSpeedTimer},
  };
  for (const auto& [id, handler] : timers) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromUtf8(TimerName(id)));
    timer->setInterval(TimerIntervalMs(id));
    // A plain copy for the lambda: before C++20 a structured binding cannot be captured.
    auto fn = handler;
    connect(timer, &QTimer::timeout, this, [this, fn] { Guarded([&] { (form_.get()->*fn)(); }); });
    timers_[id] = timer;
  }
}

// Exceptions are caught here because Qt's event loop does not expect any to pass through it. One
// that is not a std::exception has no text to offer, so its box is empty.
void QtFrmMain::Guarded(const std::function<void()>& fn) {
  queue_->RunAsWindowCode([&] {
    try {
      fn();
    } catch (const std::exception& e) {
      ShowException(e.what());
    } catch (...) {
      ShowException(std::string());
    }
  });
}

// Takes both the queue's messages and the tray's events. The result stays 0 when the form's
// handler throws, since Guarded swallows the exception before the assignment.
platform::MsgResult QtFrmMain::Dispatch(platform::MsgId msg, platform::WParam wparam,
                                        platform::LParam lparam) {
  // Once the quit is taken the loop is over: nothing after it is handled.
  if (closed_) return 0;
  if (msg == platform::kWmQuit) {
    closed_ = true;
    hide();
    QCoreApplication::exit(0);
    return 0;
  }
  platform::MsgResult result = 0;
  Guarded([&] { result = form_->WndProc(msg, wparam, lparam); });
  return result;
}

// Goes straight to Dispatch without being posted, yet still gets its closed_ test and its guard.
void QtFrmMain::TrayCallback(platform::LParam mouse_message) {
  Dispatch(WM_TRAY_CALLBACK, 0, mouse_message);
}

void QtFrmMain::closeEvent(QCloseEvent* event) {
  // The title bar's close button ends the program like BtnCancel.
  event->ignore();
  // After the quit has been taken, a further close request must not post a second one.
  if (!closed_) Guarded([this] { form_->Close(); });
}

void QtFrmMain::CenterOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

// Relies on BuildControls having entered every TControl value; a new enumerator needs its widget
// there.
QWidget* QtFrmMain::Control(TControl control) const { return controls_.at(control); }

// The kind of widget decides where the text comes from; gauges and the panel have none and give an
// empty string.
std::string QtFrmMain::Caption(TControl control) const {
  QWidget* w = Control(control);
  if (auto* label = qobject_cast<QLabel*>(w)) return U(label->text());
  if (auto* button = qobject_cast<QPushButton*>(w)) return U(button->text());
  if (control == TControl::MemText) return U(memo_->toPlainText());
  return std::string();
}

void QtFrmMain::SetCaption(TControl control, const std::string& text) {
  QWidget* w = Control(control);
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(Q(text));
  if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(Q(text));
}

bool QtFrmMain::Enabled(TControl control) const { return Control(control)->isEnabled(); }
void QtFrmMain::SetEnabled(TControl control, bool enabled) {
  Control(control)->setEnabled(enabled);
}
// Asks for the control's own state: isVisible would say false for every control as long as the
// window around it is hidden.
bool QtFrmMain::Visible(TControl control) const { return !Control(control)->isHidden(); }
void QtFrmMain::SetVisible(TControl control, bool visible) {
  Control(control)->setVisible(visible);
  // PelMsg lies over the memo, so it has to be on top of its siblings to be seen.
  if (visible) Control(control)->raise();
}

void QtFrmMain::MemoAppendLine(const std::string& line) { memo_->appendPlainText(Q(line)); }

void QtFrmMain::MemoSetLines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << Q(line);
  memo_->setPlainText(list.join(QLatin1Char('\n')));
}

// Only for ProgressBar and ProgressMsg: the cast gives null for any other control. The same holds
// for the three setters below.
int QtFrmMain::GaugeProgress(TControl gauge) const {
  return qobject_cast<QProgressBar*>(Control(gauge))->value();
}

// With a range of 0 to 100, a progress of 130 shows as 100. The inner max keeps the upper bound
// from falling below the lower one, for which std::clamp is undefined.
void QtFrmMain::SetGaugeProgress(TControl gauge, int progress) {
  auto* bar = qobject_cast<QProgressBar*>(Control(gauge));
  // The gauge keeps to its range instead of ignoring a value outside it.
  bar->setValue(std::clamp(progress, bar->minimum(), std::max(bar->minimum(), bar->maximum())));
}

void QtFrmMain::SetGaugeMinimum(TControl gauge, int minimum) {
  qobject_cast<QProgressBar*>(Control(gauge))->setMinimum(minimum);
}

// A maximum of 0 together with a minimum of 0 makes Qt show a busy bar without a percentage.
void QtFrmMain::SetGaugeMaximum(TControl gauge, int maximum) {
  qobject_cast<QProgressBar*>(Control(gauge))->setMaximum(maximum);
}

bool QtFrmMain::TimerEnabled(TTimer timer) const { return timers_.at(timer)->isActive(); }

void QtFrmMain::SetTimerEnabled(TTimer timer, bool enabled) {
  QTimer* t = timers_.at(timer);
  if (!enabled) {
    t->stop();
  } else if (!t->isActive()) {
    t->start();
  }
}

void QtFrmMain::ShowInFront() {
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void QtFrmMain::BringToFront() {
  // Qt counts a minimised window as visible, so only a hidden one stops here; showNormal would
  // otherwise make it appear.
  if (!isVisible()) return;
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void QtFrmMain::Minimize() {
  // showMinimized also shows a hidden window, which would bring one that was sent to the tray back
  // to the taskbar.
  if (isVisible()) showMinimized();
}

void QtFrmMain::Hide() { hide(); }
bool QtFrmMain::WindowVisible() const { return isVisible(); }

// The quit is taken once nothing else is posted: codes that are still on
// their way (a stop's kDownloadStopped after its kDownloadFailed) are
// handled first.
void QtFrmMain::Close() { queue_->Post(platform::kWmQuit, 0, 0); }

bool QtFrmMain::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

// The first call creates the icon and connects its signals; later calls reuse it and just show
// another balloon. Qt's activation reasons are translated into the shell's mouse messages, the
// form in which OnTrayMessage receives them.
bool QtFrmMain::TrayAdd(const std::string& balloon) {
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName(QStringLiteral("TrayIcon"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      switch (r) {
        case QSystemTrayIcon::DoubleClick:
          TrayCallback(kWmLButtonDblClk);
          break;
        case QSystemTrayIcon::Trigger:
          TrayCallback(kWmLButtonUp);
          break;
        case QSystemTrayIcon::Context:
          TrayCallback(kWmRButtonUp);
          break;
        case QSystemTrayIcon::MiddleClick:
          TrayCallback(kWmMButtonUp);
          break;
        default:
          break;
      }
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this,
            [this] { TrayCallback(kNinBalloonUserClick); });
    tray_->show();
  }
  last_balloon_ = balloon;
  // The time is in milliseconds and only a hint, which the desktop may ignore.
  tray_->showMessage(QString(), Q(balloon), QSystemTrayIcon::NoIcon, 10000);
  return TrayAvailable();
}

bool QtFrmMain::TrayDelete() {
  if (tray_ == nullptr) return false;
  tray_->hide();
  // Deleted later and not at once, because the call may come from a handler of the icon's own
  // signal. With tray_ null, a second call returns false and the next TrayAdd builds a new icon.
  tray_->deleteLater();
  tray_ = nullptr;
  return true;
}

int QtFrmMain::AskBox(const std::string& title, const std::string& text, int style) {
  if (Seam()) return Seam()(title, text, style);
  // The low four bits choose the buttons and 0x10 the icon: kMbYesNo with kMbIconStop is 0x14,
  // which gives Yes and No on a critical box.
  bool yes_no = (style & 0x0F) == kMbYesNo;
  QMessageBox box((style & kMbIconStop) ? QMessageBox::Critical : QMessageBox::Information,
                  Q(title), Q(text),
                  yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setTextFormat(Qt::PlainText);
  if (yes_no) box.setDefaultButton(QMessageBox::Yes);
  // exec runs an event loop of its own, so timers and messages go on being handled while the box
  // is open, and the form can be entered again before the answer is known.
  int answer = box.exec();
  if (answer == QMessageBox::Yes) return kIdYes;
  if (answer == QMessageBox::No) return kIdNo;
  return kIdOk;
}

int QtFrmMain::ShowMessageBox(const std::string& text, int style) {
  return AskBox("提示", text, style);
}

void QtFrmMain::ShowException(const std::string& message) {
  AskBox("检查更新", message, kMbOk | kMbIconStop);
}

}  // namespace kestrel
