#include "ui/Unit_main.h"

#include <utility>

#include "platform/files.h"
#include "support/Crypt.h"
#include "support/text_decode.h"
#include "ui/tray_notice.h"
#include "update/Unit_update.h"

namespace kestrel {

TFrmMain* FrmMain = nullptr;
TUpdate* UpdateEngine = nullptr;
std::string ArgListKey;
std::string ArgIniName;
std::string ArgShowNoUpdate;

namespace {
constexpr const char* kStartCaption = "开始更新";
constexpr const char* kStopCaption = "停止更新";
}  // namespace

std::string SpeedCaption(int32_t bytes) { return std::to_string(bytes / 1024) + " kb/s"; }

TFrmMain::TFrmMain(IMainView* view, std::string app_dir, std::vector<std::string> params)
    : AppDir(std::move(app_dir)), view_(view), params_(std::move(params)) {}

void TFrmMain::FormCreate() { view_->SetTimerEnabled(TTimer::TimerStart, true); }

void TFrmMain::TimerStartTimer() {
  view_->SetTimerEnabled(TTimer::TimerStart, false);
  // The switch is compared as given, whole and case-sensitive.
  if (params_.size() < 3 || params_[0] != "-update_wn") {
    Close();
    return;
  }
  ArgListKey = Utf8ToCp936OrEmpty(params_[1]);
  ArgIniName = Utf8ToCp936OrEmpty(params_[2]);
  ArgShowNoUpdate = params_.size() > 3 ? Utf8ToCp936OrEmpty(params_[3]) : std::string();
  // Joined as given: the host names its file relative to our folder.
  IniPath = AppDir + ArgIniName;
  view_->SetTimerEnabled(TTimer::TimerServer, true);
}

void TFrmMain::TimerServerTimer() {
  view_->SetTimerEnabled(TTimer::TimerServer, false);
  ServerUrl = ReadIniString(IniPath, "app", "web", "");
  if (ServerUrl.empty()) {
    Close();
    return;
  }
  if (UpdateEngine == nullptr) UpdateEngine = new TUpdate(view_->Target(), AppDir);
  view_->SetTimerEnabled(TTimer::TimeUpdate, true);
}

void TFrmMain::TimeUpdateTimer() {
  view_->SetTimerEnabled(TTimer::TimeUpdate, false);
  // Without a list key no check could ever end the run, and an invisible
  // updater would keep turning later starts away: end it now.
  if (ArgListKey.empty()) {
    Close();
    return;
  }
  if (UpdateEngine == nullptr) return;
  // One run per host folder: a second one (kestrel-update, or a window of
  // another session) ends without touching anything.
  if (!UpdateEngine->LockHostFolder(kHostLockWaitMs)) {
    Close();
    return;
  }
  // An install that an earlier run left unfinished is finished first; its
  // kInstallOver ends this run as an install's does.
  if (UpdateEngine->HasUnfinishedInstall()) {
    UpdateEngine->StartRecovery();
    return;
  }
  UpdateEngine->SetServerUrl(ServerUrl);
  UpdateEngine->SetListKey(ArgListKey);
  UpdateEngine->StartCheck();
}

void TFrmMain::BtnUpdateClick() {
  if (view_->Caption(TControl::BtnUpdate) == kStartCaption) {
    view_->SetTimerEnabled(TTimer::TimerSpeed, true);
    if (UpdateEngine != nullptr && !UpdateEngine->IsDownloading()) {
      view_->SetCaption(TControl::BtnUpdate, kStopCaption);
      UpdateEngine->StartDownload();
    }
    return;
  }
  // The caption stays: the codes that follow the stop end the run.
  if (UpdateEngine != nullptr) UpdateEngine->StopDownload();
}

void TFrmMain::BtnCancelClick() { Close(); }

void TFrmMain::TimerSpeedTimer() {
  if (UpdateEngine == nullptr) return;
  view_->SetCaption(TControl::LblSpeed, SpeedCaption(UpdateEngine->TakeReceivedBytes()));
}

void TFrmMain::TimeCloseTimer() {
  view_->SetTimerEnabled(TTimer::TimeClose, false);
  SetTrayIcon(kNimDelete, kNoticeNewVersion);
  Close();
}

void TFrmMain::Close() { view_->Close(); }

platform::MsgResult TFrmMain::WndProc(platform::MsgId msg, platform::WParam wparam,
                                      platform::LParam lparam) {
  if (msg == WM_TRAY_CALLBACK) {
    OnTrayMessage(lparam);
  } else if (msg == WM_UPDATE_NOTIFY) {
    OnUpdateNotify(wparam, lparam);
  } else if (msg == kWmSysCommand && wparam == kScMinimize) {
    view_->Minimize();
  }
  return 0;
}

}  // namespace kestrel
