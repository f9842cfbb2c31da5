// The Win32 view under TFrmMain: the form's controls found by their IDs,
// the memo's and gauges' contracts, the engine's codes as real window
// messages (sent from a worker while the window waits with messages,
// posted), SetTimer timers, and the quit request that waits behind codes
// still queued.
#include <windows.h>
// Needs the types of <windows.h> first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"
#include "support/Md5.h"
#include "ui/win32/win32_main_window.h"
#include "update/notify_codes.h"

namespace kestrel {
namespace {

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

RECT RectInParent(HWND hwnd) {
  RECT rc;
  GetWindowRect(hwnd, &rc);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

struct ControlRow {
  const char* name;
  TControl control;
  const wchar_t* cls;
  const char* caption;
  RECT rect;  // in the parent's client area
  bool on_panel;
};

class Win32WindowTest : public ::testing::TestWithParam<ControlRow> {
 protected:
  // No parameters: TimerStart would end the run, but no loop runs it here.
  Win32FrmMain view_{"C:\\kestrel-test\\", {}};
};

const ControlRow kControls[] = {
    {"MemText", TControl::MemText, L"Edit", "", {8, 8, 474, 201}, false},
    {"LblName", TControl::LblName, L"Static", "文件名称：", {8, 216, 68, 228}, false},
    {"LblFileName",
     TControl::LblFileName,
     L"Static",
     "点击\"开始更新\"",
     {75, 216, 281, 229},
     false},
    {"Label1", TControl::Label1, L"Static", "速率：", {288, 216, 324, 228}, false},
    {"LblSpeed", TControl::LblSpeed, L"Static", "0 kb/s", {328, 216, 457, 228}, false},
    {"ProgressBar", TControl::ProgressBar, L"msctls_progress32", "", {8, 235, 474, 255}, false},
    {"BtnUpdate", TControl::BtnUpdate, L"Button", "开始更新", {304, 270, 379, 295}, false},
    {"BtnCancel", TControl::BtnCancel, L"Button", "取消更新", {399, 270, 474, 295}, false},
    {"LblState", TControl::LblState, L"Static", "当前状态：", {8, 10, 68, 22}, true},
    {"LblMsg", TControl::LblMsg, L"Static", "", {72, 10, 369, 22}, true},
    {"ProgressMsg", TControl::ProgressMsg, L"msctls_progress32", "", {8, 28, 377, 48}, true},
};

TEST_P(Win32WindowTest, ControlFoundByItsId) {
  const ControlRow& row = GetParam();
  HWND parent = row.on_panel ? view_.ControlHandle(TControl::PelMsg) : view_.Handle();
  HWND hwnd = GetDlgItem(parent, ControlId(row.control));
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(hwnd, view_.ControlHandle(row.control));
  EXPECT_EQ(_wcsicmp(ClassOf(hwnd).c_str(), row.cls), 0);
  EXPECT_EQ(view_.Caption(row.control), row.caption);
  RECT rc = RectInParent(hwnd);
  EXPECT_EQ(rc.left, row.rect.left);
  EXPECT_EQ(rc.top, row.rect.top);
  EXPECT_EQ(rc.right, row.rect.right);
  EXPECT_EQ(rc.bottom, row.rect.bottom);
}
INSTANTIATE_TEST_SUITE_P(Form, Win32WindowTest, ::testing::ValuesIn(kControls),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Win32WindowTest, FormIsHiddenWithItsCaptionClientAreaAndTabOrder) {
  EXPECT_FALSE(view_.WindowVisible());
  wchar_t caption[32] = {};
  GetWindowTextW(view_.Handle(), caption, 32);
  EXPECT_STREQ(caption, L"检查更新");
  RECT client;
  GetClientRect(view_.Handle(), &client);
  EXPECT_EQ(client.right, 482);
  EXPECT_EQ(client.bottom, 303);
  HWND memo = view_.ControlHandle(TControl::MemText);
  LONG_PTR style = GetWindowLongPtrW(memo, GWL_STYLE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & ES_MULTILINE);
  EXPECT_FALSE(view_.Visible(TControl::PelMsg));
  // The panel is hidden: Tab goes from the memo to the buttons and back.
  HWND update = GetNextDlgTabItem(view_.Handle(), memo, FALSE);
  EXPECT_EQ(update, view_.ControlHandle(TControl::BtnUpdate));
  HWND cancel = GetNextDlgTabItem(view_.Handle(), update, FALSE);
  EXPECT_EQ(cancel, view_.ControlHandle(TControl::BtnCancel));
  EXPECT_EQ(GetNextDlgTabItem(view_.Handle(), cancel, FALSE), memo);
  EXPECT_TRUE(view_.TimerEnabled(TTimer::TimerStart));
}

TEST_F(Win32WindowTest, MemoHoldsLinesAsTheEditShowsThem) {
  view_.MemoSetLines({"v2 更新内容:", "1. 新的用户手册"});
  view_.MemoAppendLine("获取更新信息失败.");
  wchar_t text[128] = {};
  GetWindowTextW(view_.ControlHandle(TControl::MemText), text, 128);
  EXPECT_STREQ(text, L"v2 更新内容:\r\n1. 新的用户手册\r\n获取更新信息失败.");
  EXPECT_EQ(view_.Caption(TControl::MemText), "v2 更新内容:\n1. 新的用户手册\n获取更新信息失败.");
  view_.MemoSetLines({});
  view_.MemoAppendLine("only");
  EXPECT_EQ(view_.Caption(TControl::MemText), "only");
}

TEST_F(Win32WindowTest, GaugeKeepsToItsRange) {
  view_.SetGaugeMaximum(TControl::ProgressBar, 3);
  view_.SetGaugeProgress(TControl::ProgressBar, 5);
  EXPECT_EQ(view_.GaugeProgress(TControl::ProgressBar), 3);
  view_.SetGaugeProgress(TControl::ProgressBar, -1);
  EXPECT_EQ(view_.GaugeProgress(TControl::ProgressBar), 0);
  HWND bar = view_.ControlHandle(TControl::ProgressBar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 3);
}

// A worker sends kDownloadStarts with the count in its own frame while the
// window's thread waits with messages: the send is served inside the wait.
// The start timer is off: the wait dispatches its WM_TIMER too, and without
// parameters that closes the form and ends the wait before the worker has
// sent, whenever the worker starts later than the timer's first tick.
TEST_F(Win32WindowTest, CodeSentFromAWorkerIsServedInsideTheWait) {
  view_.SetTimerEnabled(TTimer::TimerStart, false);
  platform::ThreadHandle worker = platform::StartThread([this] {
    const int32_t count = 7;
    Sleep(50);  // sends once the wait is surely under way
    view_.Target()->Send(WM_UPDATE_NOTIFY, ToWParam(NotifyCode::kDownloadStarts),
                         FileCountParam(count));
  });
  ASSERT_TRUE(worker);
  EXPECT_EQ(WaitWithMessages(worker, 10000), platform::kWaitObject0);
  HWND bar = view_.ControlHandle(TControl::ProgressBar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 7);
}

// Close() while codes are still queued: they are handled, then the run
// ends (the window's loop returns).
TEST_F(Win32WindowTest, QuitWaitsBehindCodesStillQueued) {
  view_.SetTimerEnabled(TTimer::TimerStart, false);
  view_.Close();
  ASSERT_TRUE(view_.Target()->Post(WM_UPDATE_NOTIFY, ToWParam(NotifyCode::kClosingPrograms), 0));
  EXPECT_EQ(view_.Run(), 0);
  EXPECT_EQ(view_.Caption(TControl::LblMsg), "正在关闭应用程序,请稍候...");
  EXPECT_EQ(view_.GaugeProgress(TControl::ProgressMsg), 20);
}

// Without the host's parameters the start timer (a SetTimer timer) ends
// the run by itself.
TEST_F(Win32WindowTest, StartTimerWithoutParametersEndsTheRun) {
  EXPECT_EQ(view_.Run(), 0);
  EXPECT_FALSE(view_.TimerEnabled(TTimer::TimerStart));
}

}  // namespace
}  // namespace kestrel
