#include "update/Unit_update.h"

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/message_pump.h"
#include "support/Md5.h"
#include "update/release_manifest.h"
#include "update/shown_text.h"

namespace kestrel {

TUpdate::TUpdate(platform::IMessageTarget* window, const std::string& base_dir) : Window(window) {
  StopFlag = 0;
  Busy = false;
  BaseDir = base_dir;
  TempDir = BaseDir + "UpdateTemp\\";
  // Owner-only, so no other local user can plant or swap what the updater
  // later installs. A refused folder (a link, someone else's) is not
  // reported here: DownloadToFile then fails every fetch, so nothing is
  // written through it and the run ends at the check
  // (kDescriptionFailed).
  platform::CreatePrivateDirectory(TempDir);
}

TUpdate::~TUpdate() = default;

void TUpdate::SetServerUrl(const std::string& url) { ServerUrl = url; }
void TUpdate::SetListKey(const std::string& key) { ListKey = key; }

void TUpdate::StartCheck() {
  // Detached: the handle is dropped at once.
  platform::StartThread([this] { CheckThreadBody(); });
}

bool TUpdate::StartDownload() {
  Busy = true;
  StopFlag = 0;
  DownloadThreadHandle = platform::StartThread([this] { DownloadThreadBody(); });
  return true;
}

bool TUpdate::StopDownload() {
  if (!DownloadThreadHandle) return true;
  StopFlag = 1;
  // The thread's own closing code is handled before kDownloadStopped goes
  // out, so the window's two boxes come one after the other. Usually the
  // wait dispatches it; but when the thread posted it and ended before the
  // wait looked, the wait returns at once with the code still queued, and
  // the stop's code behind it would be handled inside the first box's
  // loop, a second box on top of the first.
  if (WaitWithMessages(DownloadThreadHandle, platform::kInfinite) == platform::kWaitObject0) {
    if (platform::IMessagePump* pump = platform::CurrentPump()) pump->DispatchUntilCloseOrQuit();
  }
  // Closing the handle: a later call finds none and neither waits nor posts.
  DownloadThreadHandle.reset();
  PostCode(NotifyCode::kDownloadStopped);
  return true;
}

bool TUpdate::IsDownloading() const { return Busy; }
int32_t TUpdate::TakeReceivedBytes() { return Client.TakeReceivedBytes(); }
std::string TUpdate::GetTempDir() const { return TempDir; }
std::string TUpdate::GetListValue() const { return ListValue; }
std::string TUpdate::GetRefusal() const { return Refusal; }

bool TUpdate::LockHostFolder(uint32_t wait_ms) {
  // Never through a folder that is not the updater's own (a link, or
  // another user's): the lock file would be planted elsewhere.
  const uint32_t kPollMs = 100;
  for (uint32_t waited = 0;; waited += kPollMs) {
    if (platform::IsPrivateDirectory(TempDir) && HostLock.TryAcquire(TempDir + "kestrel.lock")) {
      RemoveSetAsideCopies();
      return true;
    }
    if (waited >= wait_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// An old copy that still runs stays for a later start; nothing waits for
// it, and no recovery needs it.
void TUpdate::RemoveSetAsideCopies() {
  const std::string folder = TempDir + kInUseFolder;
  if (platform::DirectoryExists(folder)) Files->RemoveTree(folder);
}

void TUpdate::StartInstall() {
  platform::StartThread([this] { InstallThreadBody(); });
}

bool TUpdate::DownloadToFile(const std::string& url, const std::string& local_path) {
  return DownloadWith(Client, url, local_path, FetchProblem);
}

// Any of the download's connections; `why` gets the reason of a failed
// fetch (each connection has its own, since several fetch at once). Every
// local path is under TempDir; checked per fetch so that a folder swapped
// for a link after construction is not written through either.
bool TUpdate::DownloadWith(IEAdList& client, const std::string& url, const std::string& local_path,
                           std::string& why) const {
  if (!platform::IsPrivateDirectory(TempDir)) {
    why = "the temporary folder " + ShownPath(TempDir) +
          " is not this user's own (another user's, or a link)";
    return false;
  }
  client.SetUrl(url);
  if (client.Download(local_path)) return true;
  why = FetchFailureText(client.GetFailure(), client.GetLimits());
  return false;
}

void TUpdate::SendCode(NotifyCode code, platform::LParam lparam) {
  if (Window) Window->Send(WM_UPDATE_NOTIFY, ToWParam(code), lparam);
}

void TUpdate::PostCode(NotifyCode code, platform::LParam lparam) {
  if (Window) Window->Post(WM_UPDATE_NOTIFY, ToWParam(code), lparam);
}

}  // namespace kestrel
