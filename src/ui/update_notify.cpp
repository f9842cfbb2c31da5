// TFrmMain::OnUpdateNotify: the window's reaction to each engine code.
#include "platform/files.h"
#include "support/text_decode.h"
#include "ui/Unit_main.h"
#include "ui/tray_notice.h"
#include "update/Unit_update.h"
#include "update/notify_codes.h"

namespace kestrel {

namespace {
constexpr const char* kStartCaption = "开始更新";
constexpr int kInfoBox = kMbOk | kMbIconInformation;
}  // namespace

// Runs on the window's thread, one engine code per call. A message box opened here runs a nested
// loop, so further codes can be handled before the box returns; each case therefore finishes the
// state it needs first.
void TFrmMain::OnUpdateNotify(platform::WParam code, platform::LParam lparam) {
  switch (NotifyCodeOf(code)) {
    case NotifyCode::kDescriptionFailed:
      view_->SetCaption(TControl::LblFileName, "下载文件失败");
      // For a delete, SetTrayIcon returns before it looks at the notice, so the second argument
      // has no effect here. The lock set next makes OnTrayMessage ignore a double-click.
      SetTrayIcon(kNimDelete, kNoticeNewVersion);
      TrayLocked = 1;
      view_->SetCaption(TControl::BtnUpdate, kStartCaption);
      Close();
      break;
    case NotifyCode::kChangeLogFailed:
      view_->MemoAppendLine("获取更新信息失败.");
      break;
    case NotifyCode::kChangeLogFetched:
      LoadChangeLog();
      break;
    case NotifyCode::kCheckOver:
      CheckOver();
      break;
    case NotifyCode::kNothingToUpdate:
    case NotifyCode::kNoRelease:
      ShowNoUpdate();
      break;
    case NotifyCode::kDownloadComplete: {
      view_->BringToFront();
      SetTrayIcon(kNimDelete, kNoticeNewVersion);
      if (view_->ShowMessageBox("下载完成,是否更新?", kMbYesNo | kMbIconInformation) == kIdYes) {
        // The progress panel is shown and the button disabled before the install starts, so the
        // step codes that follow find the panel already in place.
        view_->SetVisible(TControl::PelMsg, true);
        view_->SetEnabled(TControl::BtnUpdate, false);
        if (UpdateEngine != nullptr) UpdateEngine->StartInstall();
      } else {
        view_->SetCaption(TControl::BtnUpdate, kStartCaption);
        Close();
      }
      break;
    }
    case NotifyCode::kDownloadStarts: {
      // The count lives in the sender's frame: read it now.
      view_->SetGaugeMaximum(TControl::ProgressBar, FileCountOf(lparam));
      view_->SetGaugeMinimum(TControl::ProgressBar, 0);
      view_->SetGaugeProgress(TControl::ProgressBar, 0);
      break;
    }
    case NotifyCode::kFileStarts: {
      // Counts files started, not finished: with a maximum of 3 the gauge reads 1 during the first
      // file and is already full while the third is loading.
      view_->SetGaugeProgress(TControl::ProgressBar,
                              view_->GaugeProgress(TControl::ProgressBar) + 1);
      view_->SetCaption(TControl::LblFileName, Cp936ToUtf8Lossy(FileNameOf(lparam)));
      view_->SetEnabled(TControl::BtnUpdate, true);
      break;
    }
    case NotifyCode::kDownloadFailed:
      // Extends the caption left by the last kFileStarts, so the label still names the file that
      // was being fetched.
      view_->SetCaption(TControl::LblFileName, view_->Caption(TControl::LblFileName) + " 下载失败");
      view_->SetCaption(TControl::BtnUpdate, kStartCaption);
      view_->ShowMessageBox("文件下载失败.", kInfoBox);
      Close();
      break;
    case NotifyCode::kClosingPrograms:
      InstallStep("正在关闭应用程序,请稍候...");
      break;
    case NotifyCode::kCopyingFiles:
      InstallStep("正在拷贝文件,请稍候...");
      break;
    case NotifyCode::kDeletingFiles:
      InstallStep("正在删除多余文件,请稍候...");
      break;
    case NotifyCode::kStartingPrograms:
      InstallStep("正在启动应用程序,请稍候...");
      break;
    case NotifyCode::kInstallOver:
      InstallOver(NotInstalledOf(lparam));
      break;
    case NotifyCode::kDownloadStopped:
      view_->ShowMessageBox("程序更新已经停止.", kInfoBox);
      Close();
      break;
    case NotifyCode::kUpdatingOff:
      Close();
      break;
    default:  // kDescriptionFetched and unknown codes change nothing
      break;
  }
}

void TFrmMain::CheckOver() {
  view_->SetEnabled(TControl::BtnUpdate, true);
  SetTrayIcon(kNimAdd, kNoticeNewVersion);
  // Must be cleared before the direct call below, because OnTrayMessage returns at once while the
  // lock is 1. That call shows the window and deletes the icon again.
  TrayLocked = 0;
  // Without a notification area nobody could ever open the window: show
  // it as the icon's double-click would.
  if (!view_->TrayAvailable()) OnTrayMessage(kWmLButtonDblClk);
}

void TFrmMain::ShowNoUpdate() {
  // Without that argument the run ends silently. With it, the box is answered before the form is
  // closed.
  if (!ArgShowNoUpdate.empty()) view_->ShowMessageBox("没有文件需要更新.", kInfoBox);
  view_->SetEnabled(TControl::BtnUpdate, false);
  SetTrayIcon(kNimDelete, kNoticeNewVersion);
  TrayLocked = 1;
  Close();
}

void TFrmMain::InstallStep(const char* text) {
  // Each of the four install codes adds 20, so a gauge that starts at 0 reads 20, 40, 60 and then
  // 80.
  view_->SetGaugeProgress(TControl::ProgressMsg, view_->GaugeProgress(TControl::ProgressMsg) + 20);
  view_->SetCaption(TControl::LblMsg, text);
}

void TFrmMain::InstallOver(bool failed) {
  // Success picks kNoticeUpdated, for which SetTrayIcon asks the engine for the release name; a
  // failed install gets a fixed text. The icon stays as the only visible sign once the window is
  // hidden below, and the lock keeps a double-click from bringing the window back while the
  // TimeClose timer is on.
  SetTrayIcon(kNimAdd, failed ? kNoticeInstallFailed : kNoticeUpdated);
  view_->SetEnabled(TControl::BtnUpdate, true);
  view_->SetTimerEnabled(TTimer::TimeClose, true);
  TrayLocked = 1;
  view_->SetVisible(TControl::PelMsg, false);
  MinimizeToTray();
  view_->SetCaption(TControl::BtnUpdate, kStartCaption);
}

void TFrmMain::LoadChangeLog() {
  // Without an engine there is no temp directory to read from, so the memo keeps what it shows.
  if (UpdateEngine == nullptr) return;
  std::string path = UpdateEngine->GetTempDir() + "log.dat";
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes)) {
    // As the platform's file-open error: shown, and the run goes on.
    view_->ShowException("无法打开文件 \"" + Cp936ToUtf8Lossy(path) + "\".");
    return;
  }
  // Replaces the memo's whole content, unlike the failure code, which appends one line to it.
  view_->MemoSetLines(DecodeTextLines(bytes));
}

}  // namespace kestrel
