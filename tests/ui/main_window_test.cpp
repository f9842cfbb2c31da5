// The Qt window offscreen: its form, and its reactions to the engine's
// codes, driven as the engine and the user drive them.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "qt_test_app.h"
#include "support/text_decode.h"
#include "testing/notify_code_print.h"
#include "testing/temp_dir.h"
#include "ui/tray_notice.h"
#include "update/Unit_update.h"
#include "update/notify_codes.h"

namespace kestrel {
namespace {

using enum NotifyCode;

using testing::BoxRecorder;
using testing::PumpUntil;

// A byte string literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the terminating zero, so N - 1 drops just that one. Building from the pointer alone
  // would stop at the first zero byte, which UTF-16 text has in each ASCII character.
  return std::string(literal, N - 1);
}

// Tests own their window and the fixture keeps a plain pointer to it, so the helpers work only
// after IdleWindow() or after a test has set `window_` itself, and only while that window lives.
// Codes go straight into the form's handler; what the handler leaves to the event loop, such as
// closing, needs pumping before it can be seen.
class WindowTest : public ::testing::Test {
 protected:
  // Tests assign globals such as UpdateEngine and ArgShowNoUpdate, which outlive a window, so the
  // reset comes before each one.
  void SetUp() override {
    testing::TestApp();
    testing::ResetWindowGlobals();
  }
  // A window past its start-up chain, as the engine's codes find it.
  std::unique_ptr<QtFrmMain> IdleWindow() {
    auto w = std::make_unique<QtFrmMain>(dir_.Path8(), std::vector<std::string>{});
    // The start timer is due after 1 ms but fires only from the event loop. Stopping it before any
    // pumping keeps the whole chain from running.
    w->SetTimerEnabled(TTimer::TimerStart, false);
    window_ = w.get();
    return w;
  }
  template <class T>
  T* Find(const char* name) {
    // A missing control is recorded without ending the test, so callers that go on to use the
    // pointer check it or rely on the name being right.
    T* found = window_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Each control type has its own text getter, so the types are tried in turn. A progress bar
  // gives its formatted text, such as "33%".
  std::string Text(const char* name) {
    if (auto* label = window_->findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* button = window_->findChild<QPushButton*>(name)) return button->text().toStdString();
    if (auto* bar = window_->findChild<QProgressBar*>(name)) return bar->text().toStdString();
    if (auto* memo = window_->findChild<QPlainTextEdit*>(name)) {
      return memo->toPlainText().toStdString();
    }
    ADD_FAILURE() << "no control " << name;
    return std::string();
  }
  // A direct call, so the reaction is complete on return, apart from work it left to the event
  // loop.
  void Notify(NotifyCode code, platform::LParam lparam = 0) {
    window_->Form()->OnUpdateNotify(ToWParam(code), lparam);
  }
  // The parameter carries a pointer into `name`, which is valid because the handler runs before
  // this call returns.
  void Announce(const std::string& name) { Notify(kFileStarts, FileNameParam(name.c_str())); }
  bool Closes() {
    // Closing happens in the event loop, so it never shows directly after a code; false means the
    // time ran out.
    return PumpUntil([this] { return window_->Closed(); });
  }
  // Everything a code could change, as one comparable text.
  std::string State() {
    std::ostringstream s;
    for (const char* name : {"MemText", "LblFileName", "LblSpeed", "ProgressBar", "BtnUpdate",
                             "BtnCancel", "LblMsg", "ProgressMsg"}) {
      s << name << '=' << Text(name) << ';' << window_->findChild<QWidget*>(name)->isEnabled()
        << '\n';
    }
    // The box count is part of the text, so a code that only opened a message box would show as a
    // change too.
    s << "PelMsg " << Find<QFrame>("PelMsg")->isHidden() << " window " << window_->isVisible()
      << " tray " << window_->TrayShown() << " locked " << window_->Form()->TrayLocked << " close "
      << window_->TimerEnabled(TTimer::TimeClose) << " boxes " << boxes_.boxes.size();
    return s.str();
  }

  testing::TempDir dir_;
  BoxRecorder boxes_;
  QtFrmMain* window_ = nullptr;
};

TEST_F(WindowTest, FormHasTheComponentsWithTheirBoundsAndTexts) {
  auto w = IdleWindow();
  EXPECT_EQ(w->windowTitle().toStdString(), "检查更新");
  EXPECT_EQ(w->size(), QSize(482, 303));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());  // not resizable
  EXPECT_FALSE(w->isVisible());
  struct Expected {
    const char* name;
    QRect bounds;
    const char* text;
  };
  const Expected table[] = {
      {"MemText", {8, 8, 466, 193}, ""},
      {"LblName", {8, 216, 60, 12}, "文件名称："},
      {"LblFileName", {75, 216, 206, 13}, "点击\"开始更新\""},
      {"Label1", {288, 216, 36, 12}, "速率："},
      {"LblSpeed", {328, 216, 129, 12}, "0 kb/s"},
      {"ProgressBar", {8, 235, 466, 20}, "0%"},
      {"BtnUpdate", {304, 270, 75, 25}, "开始更新"},
      {"BtnCancel", {399, 270, 75, 25}, "取消更新"},
      {"LblState", {8, 10, 60, 12}, "当前状态："},
      {"LblMsg", {72, 10, 297, 12}, ""},
      {"ProgressMsg", {8, 28, 369, 20}, "0%"},
  };
  // Geometry is relative to the parent. LblMsg at (72, 10) lies in PelMsg, which is at (51, 90),
  // so it appears at (123, 100) in the window.
  for (const Expected& e : table) {
    auto* widget = Find<QWidget>(e.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), e.bounds) << e.name;
    EXPECT_EQ(Text(e.name), e.text) << e.name;
  }
  auto* panel = Find<QFrame>("PelMsg");
  EXPECT_EQ(panel->geometry(), QRect(51, 90, 385, 57));
  // isHidden, not isVisible: while the window itself is hidden no child is visible, but isHidden
  // still tells whether the panel was hidden on its own account.
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(Find<QWidget>("LblMsg")->parent(), panel);
  EXPECT_EQ(Find<QWidget>("ProgressMsg")->parent(), panel);
  EXPECT_TRUE(Find<QPlainTextEdit>("MemText")->isReadOnly());
  EXPECT_EQ(w->font().pixelSize(), 12);
}

// Names come from the server: markup in them is shown as it stands.
TEST_F(WindowTest, LabelsAndTheMemoShowPlainText) {
  auto w = IdleWindow();
  const std::string markup = "<b>big</b>.dat";
  for (TControl control : {TControl::LblName, TControl::LblFileName, TControl::Label1,
                           TControl::LblSpeed, TControl::LblState, TControl::LblMsg}) {
    const char* name = ControlName(control);
    w->SetCaption(control, markup);
    auto* label = Find<QLabel>(name);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    EXPECT_EQ(Text(name), markup) << name;
    // As wide as its characters: rich text would draw a narrower "big.dat".
    EXPECT_GE(label->sizeHint().width(),
              QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(markup)))
        << name;
  }
  Notify(kDownloadStarts, FileCountParam(1));
  Announce(markup);
  EXPECT_EQ(Text("LblFileName"), markup);
  w->MemoSetLines({markup, "<i>x</i>"});
  EXPECT_EQ(Text("MemText"), markup + "\n<i>x</i>");
}

// The first and last rows that `text` inks in `label`, drawn without
// clipping: in a copy with 10 spare rows above and below its contents.
std::pair<int, int> InkRows(const QLabel& label, const QString& text) {
  QLabel roomy;
  roomy.setFont(label.font());
  roomy.setTextFormat(label.textFormat());
  roomy.setAlignment(label.alignment());
  // Room above and below lets ink that the real label would cut off land in the image, where it
  // can be counted.
  roomy.setContentsMargins(0, 10, 0, 10);
  roomy.setText(text);
  // The extra 20 rows are the two margins, so the text area keeps the label's own height and the
  // vertical alignment gives the same position. The extra width keeps a long text from being cut
  // at the side.
  roomy.resize(label.width() + 200, label.height() + 20);
  QImage image(roomy.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  // Without the background flag the white fill stays, so any pixel that is not white is ink.
  roomy.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // the text alone
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != QColor(Qt::white).rgb()) {
        // The first inked row is kept, while `last` moves down with each further one.
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  // Image row 10 is the label's row 0, so ink above the label gives a negative number. A text that
  // drew nothing gives -11 twice and fails the check for the top.
  return {first - 10, last - 10};
}

// The labels keep their 12 and 13 pixels; their font is sized so that the
// Chinese face's line fits: no caption, file name or speed loses its top,
// its bottom (descenders) or, for the fixed captions, its end.
TEST_F(WindowTest, LabelTextIsNotCut) {
  auto w = IdleWindow();
  const struct {
    const char* label;
    const char* text;
    bool whole_width;
  } cases[] = {
      {"LblName", "文件名称：", true},
      {"Label1", "速率：", true},
      {"LblState", "当前状态：", true},
      {"LblFileName", "点击\"开始更新\"", true},
      {"LblFileName", "gjpqy_[说明]|.txt", false},
      {"LblSpeed", "1023 kb/s", true},
      {"LblMsg", "正在删除多余文件,请稍候...", true},
  };
  for (const auto& c : cases) {
    auto* label = Find<QLabel>(c.label);
    ASSERT_NE(label, nullptr);
    const QString text = QString::fromUtf8(c.text);
    auto [first, last] = InkRows(*label, text);
    EXPECT_GE(first, 0) << c.label << " " << c.text;
    // Rows count from 0: in a label 12 pixels high the last row is 11.
    EXPECT_LE(last, label->height() - 1) << c.label << " " << c.text;
    // A file name can have any length, so its width is not checked; the texts the window supplies
    // itself must fit whole.
    if (c.whole_width) {
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(text), label->width())
          << c.label << " " << c.text;
    }
  }
}

TEST_F(WindowTest, TimersHaveTheirIntervalsAndOnlyTheStartChainRunsAtFirst) {
  // Built without IdleWindow(), which would stop the very timer whose first state is checked here.
  auto w = std::make_unique<QtFrmMain>(dir_.Path8(), std::vector<std::string>{});
  window_ = w.get();
  const std::pair<const char*, int> table[] = {{"TimerStart", 1},
                                               {"TimerServer", 1},
                                               {"TimeUpdate", 1},
                                               {"TimeClose", 10000},
                                               {"TimerSpeed", 1000}};
  for (const auto& [name, interval] : table) {
    auto* timer = Find<QTimer>(name);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), interval) << name;
    // The one active timer begins the chain; the others wait until something enables them.
    EXPECT_EQ(timer->isActive(), std::string(name) == "TimerStart") << name;
  }
}

TEST_F(WindowTest, FilesCountAsTheyStart) {
  auto w = IdleWindow();
  int32_t count = 3;
  Notify(kDownloadStarts, FileCountParam(count));
  EXPECT_EQ(Text("ProgressBar"), "0%");
  // Whole percent, rounded down: 1 of 3 gives 33 and 2 of 3 gives 66. A file counts when it
  // starts, so the bar shows 100% while the last one is still to be fetched.
  const char* expected[] = {"33%", "66%", "100%"};
  const std::string names[] = {"a.dat", "sub\\b.dat", "\xCA\xFD\xBE\xDD.dat"};  // 数据.dat
  for (int i = 0; i < 3; ++i) {
    Announce(names[i]);
    EXPECT_EQ(Text("ProgressBar"), expected[i]);
  }
  // The third name came in as code page 936 bytes and is shown as text.
  EXPECT_EQ(Text("LblFileName"), "数据.dat");
  EXPECT_TRUE(Find<QPushButton>("BtnUpdate")->isEnabled());
}

TEST_F(WindowTest, AnEmptyNameEmptiesTheFileLabel) {
  auto w = IdleWindow();
  Announce("");
  EXPECT_EQ(Text("LblFileName"), "");
}

// Send hands a code to the window's thread and waits until it has been handled. The engine may
// therefore pass pointers to its own locals, provided the window copies what it keeps.
TEST_F(WindowTest, SentCodesFromAWorkerAreHandledBeforeTheWorkerGoesOn) {
  auto w = IdleWindow();
  std::atomic<bool> worker_done{false};
  std::string seen_after_send;
  std::thread worker([&] {
    int32_t count = 2;
    w->Target()->Send(WM_UPDATE_NOTIFY, ToWParam(kDownloadStarts), FileCountParam(count));
    std::string name = "first.dat";
    w->Target()->Send(WM_UPDATE_NOTIFY, ToWParam(kFileStarts), FileNameParam(name.c_str()));
    name = "overwritten after the send";  // the window must have copied it
    worker_done = true;
  });
  // Pumping has to come before join(): the worker waits in Send for this thread, and joining first
  // would leave each waiting for the other.
  ASSERT_TRUE(PumpUntil([&] { return worker_done.load(); }));
  worker.join();
  EXPECT_EQ(Text("LblFileName"), "first.dat");
  EXPECT_EQ(Text("ProgressBar"), "50%");
}

TEST_F(WindowTest, AFailedFileIsNamedAndEndsTheRun) {
  auto w = IdleWindow();
  // Puts the button in its running state, so that its return to the start caption is a visible
  // change.
  w->SetCaption(TControl::BtnUpdate, "停止更新");
  Announce("sub\\a.dat");
  // The failure code carries no name here; the label keeps the name announced last and gets the
  // failure text added to it.
  Notify(kDownloadFailed);
  EXPECT_EQ(Text("LblFileName"), "sub\\a.dat 下载失败");
  EXPECT_EQ(Text("BtnUpdate"), "开始更新");
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].title, "提示");
  EXPECT_EQ(boxes_.boxes[0].text, "文件下载失败.");
  EXPECT_EQ(boxes_.boxes[0].style, kMbOk | kMbIconInformation);
  EXPECT_TRUE(Closes());
}

TEST_F(WindowTest, DownloadDoneAnsweredNoEndsWithoutInstall) {
  auto w = IdleWindow();
  w->SetCaption(TControl::BtnUpdate, "停止更新");
  boxes_.answers = {kIdNo};
  Notify(kDownloadComplete);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "下载完成,是否更新?");
  // 0x40 is the information icon and 0x04 the Yes and No buttons.
  EXPECT_EQ(boxes_.boxes[0].style, 0x44);
  EXPECT_EQ(Text("BtnUpdate"), "开始更新");
  // Answering No must not open the install panel, which belongs to the other answer.
  EXPECT_TRUE(Find<QFrame>("PelMsg")->isHidden());
  EXPECT_TRUE(Closes());
}

TEST_F(WindowTest, TheInstallShowsEachStepThenGoesToTheTray) {
  auto w = IdleWindow();
  // Shown first, so that hiding it at the end of the install can be observed.
  w->ShowInFront();
  w->SetCaption(TControl::BtnUpdate, "停止更新");
  boxes_.answers = {kIdYes};
  // Answering Yes opens the panel and locks the button. The steps are then fed in by hand in the
  // order of an install.
  Notify(kDownloadComplete);
  EXPECT_FALSE(Find<QFrame>("PelMsg")->isHidden());
  EXPECT_FALSE(Find<QPushButton>("BtnUpdate")->isEnabled());
  const std::pair<NotifyCode, const char*> steps[] = {
      {kClosingPrograms, "正在关闭应用程序,请稍候..."},
      {kCopyingFiles, "正在拷贝文件,请稍候..."},
      {kDeletingFiles, "正在删除多余文件,请稍候..."},
      {kStartingPrograms, "正在启动应用程序,请稍候..."}};
  int progress = 0;
  for (const auto& [code, text] : steps) {
    Notify(code);
    // Each step adds 20, so the bar stands at 80 after the four of them; kInstallOver then hides
    // the panel.
    progress += 20;
    EXPECT_EQ(Text("LblMsg"), text);
    EXPECT_EQ(Find<QProgressBar>("ProgressMsg")->value(), progress);
  }
  Notify(kInstallOver);
  EXPECT_TRUE(Find<QFrame>("PelMsg")->isHidden());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->TrayShown());
  // The text ends at the colon because no release name is known in this test.
  EXPECT_EQ(w->LastBalloon(), "已经更新到最新版本:");
  EXPECT_EQ(w->Form()->TrayLocked, 1);
  EXPECT_TRUE(Find<QPushButton>("BtnUpdate")->isEnabled());
  EXPECT_EQ(Text("BtnUpdate"), "开始更新");
  // The run does not close at once: the icon stays up with its balloon until the close timer
  // fires.
  EXPECT_TRUE(w->TimerEnabled(TTimer::TimeClose));
  EXPECT_FALSE(w->Closed());
  // The close timer's turn, without waiting its ten seconds.
  w->Form()->TimeCloseTimer();
  EXPECT_FALSE(w->TrayShown());
  EXPECT_FALSE(w->TimerEnabled(TTimer::TimeClose));
  EXPECT_TRUE(Closes());
}

TEST_F(WindowTest, AFailedInstallSaysSoInTheBalloon) {
  auto w = IdleWindow();
  // The test above sends the same code with the default parameter 0 and gets the success text, so
  // a failure has to be encoded as some other value.
  Notify(kInstallOver, InstallOverParam(false));
  EXPECT_EQ(w->LastBalloon(), "更新失败,已恢复原有版本.");
  EXPECT_TRUE(w->TimerEnabled(TTimer::TimeClose));
  EXPECT_EQ(w->Form()->TrayLocked, 1);
}

TEST_F(WindowTest, CodesOutsideTheTableAndDescriptionFetchedChangeNothing) {
  auto w = IdleWindow();
  const std::string before = State();
  // Around and between the codes, and the one code with no reaction.
  for (int code : {999, static_cast<int>(kDescriptionFetched), 1012, 1020, 1022, 0, -1}) {
    // 12345 is no usable pointer, so a handler that took it for a file name would very likely
    // crash. The cast turns -1 into the largest unsigned value.
    w->Form()->OnUpdateNotify(static_cast<platform::WParam>(code), 12345);
    EXPECT_EQ(State(), before) << code;
  }
  // A quit would be carried out by the event loop and might not show in State(), so the loop gets
  // 50 ms in which to close the window.
  QTest::qWait(50);
  EXPECT_FALSE(w->Closed());
}

TEST_F(WindowTest, NothingToUpdateEndsSilentlyOrWithTheBoxWhenAsked) {
  struct Case {
    NotifyCode code;
    const char* show_flag;
    bool box;
  };
  for (const Case& c : {Case{kNothingToUpdate, "", false}, Case{kNothingToUpdate, "1", true},
                        Case{kNoRelease, "", false}, Case{kNoRelease, "yes", true}}) {
    // The reset has to come before the flag is set, or it could undo it. Both "1" and "yes" turn
    // the box on: a flag that is not empty counts as set.
    testing::ResetWindowGlobals();
    boxes_.boxes.clear();
    ArgShowNoUpdate = c.show_flag;
    // The window ends with its round, so each case starts with an unlocked tray and an open window
    // of its own.
    auto w = IdleWindow();
    Notify(c.code);
    ASSERT_EQ(boxes_.boxes.size(), c.box ? 1u : 0u) << c.code << c.show_flag;
    if (c.box) {
      EXPECT_EQ(boxes_.boxes[0].text, "没有文件需要更新.");
    }
    EXPECT_FALSE(Find<QPushButton>("BtnUpdate")->isEnabled());
    // Locked, so a double click on the tray cannot open a window that is about to close.
    EXPECT_EQ(w->Form()->TrayLocked, 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Closes()) << c.code;
  }
}

TEST_F(WindowTest, ClosingCodes) {
  struct Case {
    NotifyCode code;
    const char* box;
  };
  for (const Case& c : {Case{kDescriptionFailed, nullptr},
                        Case{kDownloadStopped, "程序更新已经停止."}, Case{kUpdatingOff, nullptr}}) {
    // The recorder belongs to the fixture and collects over the rounds, so the counts below hold
    // only after it has been emptied.
    boxes_.boxes.clear();
    auto w = IdleWindow();
    Notify(c.code);
    ASSERT_EQ(boxes_.boxes.size(), c.box ? 1u : 0u) << c.code;
    if (c.box) {
      EXPECT_EQ(boxes_.boxes[0].text, c.box);
    }
    EXPECT_TRUE(Closes()) << c.code;
    if (c.code == kDescriptionFailed) {
      EXPECT_EQ(Text("LblFileName"), "下载文件失败");
      EXPECT_EQ(w->Form()->TrayLocked, 1);
    }
  }
}

TEST_F(WindowTest, AFailedChangeLogFetchAddsALine) {
  auto w = IdleWindow();
  Notify(kChangeLogFailed);
  EXPECT_EQ(Text("MemText"), "获取更新信息失败.");
  QTest::qWait(20);
  // A missing change log is not a reason to end the run: the line is added and the window stays.
  EXPECT_FALSE(w->Closed());
}

TEST_F(WindowTest, TheChangeLogLoadsInEachEncoding) {
  auto w = IdleWindow();
  // The window finds the log through the engine, whose folder is the test's own; the files written
  // below as UpdateTemp/log.dat lie where it looks.
  UpdateEngine = new TUpdate(w->Target(), dir_.Path8());
  // One line ends in "\r\n" and the other in "\n". Both count as line ends, and the last one adds
  // no empty line to the memo.
  const std::string lines = "第一行\r\n第二行 ok\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The byte order mark decides the reading: 第 is U+7B2C, stored as 2C 7B after FF FE and as 7B 2C
  // after FE FF. Bytes without a mark are taken as code page 936.
  const Case table[] = {
      {"utf-8 with mark", "\xEF\xBB\xBF" + lines},
      {"utf-16 le", Bytes("\xFF\xFE\x2C\x7B\x00\x4E\x4C\x88\r\0\n\0"
                          "\x2C\x7B\x8C\x4E\x4C\x88 \0o\0k\0\n\0")},
      {"utf-16 be", Bytes("\xFE\xFF\x7B\x2C\x4E\x00\x88\x4C\0\r\0\n"
                          "\x7B\x2C\x4E\x8C\x88\x4C\0 \0o\0k\0\n")},
      {"code page 936", "\xB5\xDA\xD2\xBB\xD0\xD0\r\n\xB5\xDA\xB6\xFE\xD0\xD0 ok\n"},
  };
  for (const Case& c : table) {
    Notify(kChangeLogFailed);  // content that the load must replace
    dir_.Write("UpdateTemp/log.dat", c.bytes);
    Notify(kChangeLogFetched);
    EXPECT_EQ(Text("MemText"), "第一行\n第二行 ok") << c.what;
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WindowTest, AMissingChangeLogIsShownAndTheRunGoesOn) {
  auto w = IdleWindow();
  UpdateEngine = new TUpdate(w->Target(), dir_.Path8());
  // Gives the memo a line beforehand, which shows that a load that fails leaves the old content in
  // place.
  Notify(kChangeLogFailed);
  Notify(kChangeLogFetched);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_NE(boxes_.boxes[0].text.find("log.dat"), std::string::npos);
  EXPECT_EQ(Text("MemText"), "获取更新信息失败.");
  // The next code is handled as usual, so the box about the log has not stopped the check.
  Notify(kCheckOver);
  EXPECT_TRUE(Find<QPushButton>("BtnUpdate")->isEnabled());
  QTest::qWait(20);
  EXPECT_FALSE(w->Closed());
}

TEST_F(WindowTest, CheckOverOffersTheUpdateAndShowsTheWindowWithoutATray) {
  auto w = IdleWindow();
  // Disabled first, so that the code has to enable it.
  Find<QPushButton>("BtnUpdate")->setEnabled(false);
  Notify(kCheckOver);
  EXPECT_TRUE(Find<QPushButton>("BtnUpdate")->isEnabled());
  EXPECT_EQ(w->LastBalloon(), "检测到有新版本更新，点击查看详情.");
  EXPECT_EQ(w->Form()->TrayLocked, 0);
  // Which branch runs depends on the desktop the test runs on; on both, the user must be left with
  // a way to the window.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Nobody could double-click an icon: the window opens by itself.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->TrayShown());
  } else {
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->TrayShown());
    EXPECT_TRUE(w->TrayIcon()->toolTip().isEmpty());
  }
}

TEST_F(WindowTest, TrayDoubleClickOpensTheWindowOtherMessagesDoNot) {
  auto w = IdleWindow();
  w->TrayAdd("x");
  // Checked after each message, so the first one that wrongly opens the window or removes the icon
  // is named.
  for (platform::LParam ignored : {0x200, 0x201, 0x202, 0x204, 0x205, 0x206, 0x405}) {
    w->TrayCallback(ignored);
    EXPECT_FALSE(w->isVisible()) << ignored;
    EXPECT_TRUE(w->TrayShown()) << ignored;
  }
  // Opening the window takes the icon away; the two are not shown together.
  w->TrayCallback(kWmLButtonDblClk);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->TrayShown());
}

TEST_F(WindowTest, ALockedTrayIgnoresDoubleClicks) {
  auto w = IdleWindow();
  Notify(kInstallOver);
  // The lock is what this test depends on: in the test before, the same double click opens the
  // window.
  ASSERT_EQ(w->Form()->TrayLocked, 1);
  w->TrayCallback(kWmLButtonDblClk);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->TrayShown());
}

TEST_F(WindowTest, TheSpeedLabelShowsWholeKilobytes) {
  // Division by 1024, cut toward zero: 5000 / 1024 is 4.88 and gives 4, and -5000 gives -4, not
  // the -5 that rounding down or a right shift would give.
  const std::pair<int32_t, const char*> table[] = {
      {5000, "4 kb/s"}, {1023, "0 kb/s"}, {0, "0 kb/s"}, {1024, "1 kb/s"}, {-5000, "-4 kb/s"}};
  for (const auto& [bytes, text] : table) EXPECT_EQ(SpeedCaption(bytes), text) << bytes;
  auto w = IdleWindow();
  w->SetCaption(TControl::LblSpeed, "x");
  w->Form()->TimerSpeedTimer();  // no engine yet: nothing to show
  EXPECT_EQ(Text("LblSpeed"), "x");
  UpdateEngine = new TUpdate(w->Target(), dir_.Path8());
  w->Form()->TimerSpeedTimer();
  // An engine that has fetched nothing reports 0, which now replaces the "x".
  EXPECT_EQ(Text("LblSpeed"), "0 kb/s");
}

TEST_F(WindowTest, CancelEndsTheProgram) {
  auto w = IdleWindow();
  Find<QPushButton>("BtnCancel")->click();
  EXPECT_TRUE(Closes());
}

TEST_F(WindowTest, TheStartButtonWithoutAnEngineOnlyStartsTheSpeedTimer) {
  auto w = IdleWindow();
  Find<QPushButton>("BtnUpdate")->click();
  EXPECT_TRUE(w->TimerEnabled(TTimer::TimerSpeed));
  // The caption changes to the stop text only when a download is started, and there is no engine
  // to start one.
  EXPECT_EQ(Text("BtnUpdate"), "开始更新");
}

TEST_F(WindowTest, BalloonTextsKeepTo255Bytes) {
  EXPECT_EQ(NoticeText(kNoticeUpdated, ""), Utf8ToCp936OrEmpty("已经更新到最新版本:"));
  const std::string prefix = NoticeText(kNoticeUpdated, "");
  // Nine double-byte characters and an ASCII colon make 19 bytes, which leaves 236 of the 255 for
  // the name.
  ASSERT_EQ(prefix.size(), 19u);
  // ASCII fills the field exactly.
  EXPECT_EQ(NoticeText(kNoticeUpdated, std::string(300, 'v')).size(), 255u);
  // After the 19-byte prefix double-byte characters fill the field exactly;
  // one ASCII byte more in front, and the character that would be cut in
  // half is dropped.
  std::string wide;
  // 150 characters are 300 bytes, more than fit. The 236 free bytes take exactly 118 of them.
  for (int i = 0; i < 150; ++i) wide += "\xCA\xFD";
  std::string cut = NoticeText(kNoticeUpdated, wide);
  EXPECT_EQ(cut.size(), 255u);
  std::string odd = "v" + wide;
  std::string cut2 = NoticeText(kNoticeUpdated, odd);
  // The "v" leaves 235 bytes, an odd number: 117 characters take 234, and the last byte stays
  // unused. That makes 19 + 1 + 234 = 254.
  EXPECT_EQ(cut2.size(), 254u);
  EXPECT_EQ(cut2.substr(252), "\xCA\xFD");
  std::string utf8;
  // A character cut in half would make this conversion fail, so it covers the whole text and not
  // just its end.
  EXPECT_TRUE(platform::Cp936ToUtf8(cut2, utf8));
}

}  // namespace
}  // namespace kestrel
