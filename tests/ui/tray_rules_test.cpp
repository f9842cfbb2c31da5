// The window's decisions with a notification area present, driven through
// a recording view: which codes add and delete the icon, what shows and
// hides the window, and which mouse messages count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "testing/notify_code_print.h"
#include "ui/Unit_main.h"
#include "update/Unit_update.h"
#include "update/notify_codes.h"

namespace kestrel {
namespace {

using enum NotifyCode;

// Keeps every control's state and records the calls that matter here.
class RecordingView : public IMainView {
 public:
  std::string Caption(TControl c) const override {
    auto it = captions.find(c);
    return it == captions.end() ? std::string() : it->second;
  }
  void SetCaption(TControl c, const std::string& text) override { captions[c] = text; }
  // Only disabled controls are stored, so an untouched control counts as enabled; with the shown
  // map it is the reverse, and an untouched control counts as hidden.
  bool Enabled(TControl c) const override { return !disabled.count(c); }
  void SetEnabled(TControl c, bool on) override {
    if (on) {
      disabled.erase(c);
    } else {
      disabled[c] = true;
    }
  }
  bool Visible(TControl c) const override { return shown.count(c) > 0; }
  void SetVisible(TControl c, bool on) override {
    if (on) {
      shown[c] = true;
    } else {
      shown.erase(c);
    }
  }
  void MemoAppendLine(const std::string& line) override { memo.push_back(line); }
  void MemoSetLines(const std::vector<std::string>& lines) override { memo = lines; }
  // Uses at() because operator[] would insert an entry and cannot be called in a const method.
  int GaugeProgress(TControl g) const override { return gauges.count(g) ? gauges.at(g) : 0; }
  void SetGaugeProgress(TControl g, int p) override { gauges[g] = p; }
  void SetGaugeMinimum(TControl, int) override {}
  void SetGaugeMaximum(TControl, int) override {}
  bool TimerEnabled(TTimer t) const override { return timers.count(t) > 0; }
  // Only records the state; nothing fires, so a test calls the timer's handler itself.
  void SetTimerEnabled(TTimer t, bool on) override {
    if (on) {
      timers[t] = true;
    } else {
      timers.erase(t);
    }
  }
  void ShowInFront() override {
    Log("show");
    window = true;
  }
  void BringToFront() override { Log("front"); }
  void Minimize() override { Log("minimize"); }
  void Hide() override {
    Log("hide");
    window = false;
  }
  bool WindowVisible() const override { return window; }
  void Close() override { Log("close"); }
  bool TrayAvailable() const override { return true; }
  bool TrayAdd(const std::string& balloon) override {
    Log("tray+ " + balloon);
    icon = true;
    return true;
  }
  // Logs the call whether or not an icon was there; only the return value tells the two apart. A
  // "tray-" in the log is therefore no proof that an icon existed.
  bool TrayDelete() override {
    bool had = icon;
    Log("tray-");
    icon = false;
    return had;
  }
  // The style is dropped, so tests can check a box's text but not its buttons.
  int ShowMessageBox(const std::string& text, int) override {
    Log("box " + text);
    return answer;
  }
  void ShowException(const std::string& message) override { Log("error " + message); }
  platform::IMessageTarget* Target() override { return &loop; }

  void Log(const std::string& what) { calls.push_back(what); }

  std::map<TControl, std::string> captions;
  std::map<TControl, bool> disabled, shown;
  std::map<TControl, int> gauges;
  std::map<TTimer, bool> timers;
  std::vector<std::string> memo, calls;
  bool window = false;
  bool icon = false;
  int answer = kIdOk;
  // Reads form at the time of each message, so the loop can be built before the form exists; until
  // the fixture sets the pointer, messages yield 0.
  platform::MessageLoop loop{[this](platform::MsgId m, platform::WParam w, platform::LParam l) {
    return form != nullptr ? form->WndProc(m, w, l) : 0;
  }};
  TFrmMain* form = nullptr;
};

class TrayRulesTest : public ::testing::Test {
 protected:
  // The form takes the view's address, so view_ must stay declared before form_: it is then built
  // first and destroyed last. The view needs the form in turn, which is why its pointer is filled
  // in here.
  TrayRulesTest() : form_(&view_, "C:\\Host\\", {}) {
    view_.form = &form_;
    UpdateEngine = nullptr;
    ArgShowNoUpdate.clear();
    view_.SetCaption(TControl::BtnUpdate, "开始更新");
  }
  // Calls the handler directly instead of posting, so a test can read view_.calls as soon as this
  // returns.
  void Notify(NotifyCode code, platform::LParam lparam = 0) {
    form_.OnUpdateNotify(ToWParam(code), lparam);
  }
  RecordingView view_;
  TFrmMain form_;
};

TEST_F(TrayRulesTest, CheckOverWaitsHiddenInTheTray) {
  Notify(kCheckOver);
  EXPECT_EQ(view_.calls, std::vector<std::string>{"tray+ 检测到有新版本更新，点击查看详情."});
  EXPECT_FALSE(view_.window);
  // Unlocked, so a double-click on the icon can still open the window.
  EXPECT_EQ(form_.TrayLocked, 0);
}

TEST_F(TrayRulesTest, OnlyADoubleClickOpensTheWindow) {
  Notify(kCheckOver);
  view_.calls.clear();
  // Mouse move, left and right and middle buttons, balloon click.
  for (platform::LParam m : {0x200, 0x201, 0x202, 0x204, 0x205, 0x207, 0x208, 0x402, 0x405}) {
    form_.WndProc(WM_TRAY_CALLBACK, 0, m);
  }
  EXPECT_TRUE(view_.calls.empty());
  form_.WndProc(WM_TRAY_CALLBACK, 0, kWmLButtonDblClk);
  // The window is shown before the icon is deleted, so the user is never left with neither.
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"show", "tray-"}));
  EXPECT_FALSE(view_.icon);
}

TEST_F(TrayRulesTest, CodesThatEndTheRunRemoveTheIcon) {
  // One form serves all three codes, so later passes start from the state the previous one left.
  // ArgShowNoUpdate is empty, so kNoRelease raises no box and leaves the same two calls as the
  // others.
  for (NotifyCode code : {kDescriptionFailed, kNothingToUpdate, kNoRelease}) {
    Notify(kCheckOver);
    view_.calls.clear();
    Notify(code);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"tray-", "close"})) << code;
    EXPECT_EQ(form_.TrayLocked, 1);
    // Sent although the icon is already gone, to show that the lock itself keeps the window
    // hidden.
    form_.WndProc(WM_TRAY_CALLBACK, 0, kWmLButtonDblClk);
    EXPECT_FALSE(view_.window) << "locked after " << code;
  }
}

TEST_F(TrayRulesTest, DownloadDoneRemovesTheIconBeforeAsking) {
  Notify(kCheckOver);
  view_.calls.clear();
  // The default kIdOk is not an answer to a yes/no question, so the test sets one that is.
  view_.answer = kIdYes;
  Notify(kDownloadComplete);
  // The box comes last, so the icon is already gone while the question stands open.
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"front", "tray-", "box 下载完成,是否更新?"}));
  EXPECT_TRUE(view_.Visible(TControl::PelMsg));
}

TEST_F(TrayRulesTest, AfterTheInstallTheWindowHidesBehindALockedIconUntilTheCloseTimer) {
  view_.ShowInFront();  // the user opened the window earlier
  // ShowInFront logs "show" even when the test calls it, so the log is emptied before the part
  // under test.
  view_.calls.clear();
  Notify(kInstallOver);
  // The icon goes up first, while the window is still there, and only then is the window minimized
  // and hidden.
  EXPECT_EQ(view_.calls,
            (std::vector<std::string>{"tray+ 已经更新到最新版本:", "minimize", "hide"}));
  EXPECT_TRUE(view_.TimerEnabled(TTimer::TimeClose));
  view_.calls.clear();
  form_.WndProc(WM_TRAY_CALLBACK, 0, kWmLButtonDblClk);
  EXPECT_TRUE(view_.calls.empty()) << "double-clicks change nothing now";
  // Stands in for the timer's tick. The handler must also switch the timer off, or it would go on
  // firing after the close.
  form_.TimeCloseTimer();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"tray-", "close"}));
  EXPECT_FALSE(view_.TimerEnabled(TTimer::TimeClose));
}

}  // namespace
}  // namespace kestrel
