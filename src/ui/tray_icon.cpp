// The tray side of TFrmMain: the icon, its balloon and its mouse messages.
#include "support/text_decode.h"
#include "ui/Unit_main.h"
#include "ui/tray_notice.h"
#include "update/Unit_update.h"

namespace kestrel {

int TFrmMain::SetTrayIcon(int action, int notice) {
  if (action == kNimDelete) return view_->TrayDelete() ? 1 : 0;
  std::string list_value;
  if (notice == kNoticeUpdated && UpdateEngine != nullptr) {
    list_value = UpdateEngine->GetListValue();
  }
  return view_->TrayAdd(Cp936ToUtf8Lossy(NoticeText(notice, list_value))) ? 1 : 0;
}

void TFrmMain::OnTrayMessage(platform::LParam mouse_message) {
  if (TrayLocked == 1) return;
  // Single clicks, right clicks, balloon clicks and moves are ignored.
  if (mouse_message != kWmLButtonDblClk) return;
  view_->ShowInFront();
  SetTrayIcon(kNimDelete, kNoticeNewVersion);
}

// The application and its one window are minimised alike here: one step.
void TFrmMain::MinimizeToTray() {
  view_->Target()->Send(kWmSysCommand, kScMinimize, 0);
  view_->Hide();
}

}  // namespace kestrel
