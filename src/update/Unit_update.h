// TUpdate: the update engine. One object holds an update run's state and
// runs the three phases (check, download, install) on worker threads,
// reporting to the window only through WM_UPDATE_NOTIFY messages
// (update/notify_codes.h).
//
// Thread-safety: the public operations are called on the window's thread.
// The workers run one phase at a time; they share with the window only
// StopFlag, Busy and the client's received-bytes counter, all atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/Download.h"
#include "platform/message_target.h"
#include "platform/thread.h"
#include "update/notify_codes.h"
#include "update/server_names.h"

namespace kestrel {

namespace platform {
class TIniFile;
}
class CheckedFetch;
struct ReleaseManifest;

inline constexpr platform::MsgId WM_TRAY_CALLBACK = platform::kWmUser + 100;

// One file to download: both fields zero-filled, zero-terminated.
struct ChangeEntry {
  char Name[260];
  char Digest[260];
};

using ChangeItem = std::pair<std::string, std::unique_ptr<ChangeEntry>>;

class TUpdate {
 public:
  TUpdate(platform::IMessageTarget* window, const std::string& base_dir);
  ~TUpdate();
  TUpdate(const TUpdate&) = delete;
  TUpdate& operator=(const TUpdate&) = delete;

  void SetServerUrl(const std::string& url);
  void SetListKey(const std::string& key);
  void StartCheck();
  bool StartDownload();
  bool StopDownload();
  bool IsDownloading() const;
  int32_t TakeReceivedBytes();
  std::string GetTempDir() const;
  std::string GetListValue() const;
  // Why the check refused the release (after 1002) or its change log
  // (after 1004); "" when nothing was refused. Read on the window's thread
  // once the code has arrived.
  std::string GetRefusal() const;
  void StartInstall();

  // Phase bodies; the Start* operations run them on worker threads. Tests
  // may call them directly on a thread of their own.
  int FetchDescription();
  bool FetchChangeLog();
  void BuildChangeList(const std::vector<std::string>& keys, const platform::TIniFile& ini);
  bool DownloadToFile(const std::string& url, const std::string& local_path);
  void CheckThreadBody();
  void DownloadThreadBody();
  void InstallThreadBody();

  const std::vector<ChangeItem>& GetChangeList() const { return ChangeList; }
  const std::string& GetBaseDir() const { return BaseDir; }
  // Test seam: the release name the check would have found, so that the
  // download phase can run without a check before it.
  void SetListValueForTest(const std::string& value) { ListValue = value; }

 private:
  void SendCode(NotifyCode code, platform::LParam lparam = 0);
  void PostCode(NotifyCode code, platform::LParam lparam = 0);
  void PrepareChangeList();
  bool FetchEntry(ChangeEntry& entry, CheckedFetch& checks);

  std::atomic<bool> Busy{false};
  platform::IMessageTarget* Window;
  IEAdList Client;
  std::string TempDir;
  std::string BaseDir;
  std::string ServerUrl;
  std::string ListKey;
  std::string ListValue;
  platform::ThreadHandle DownloadThreadHandle;
  std::vector<std::string> SectionKeys;
  std::vector<ChangeItem> ChangeList;
  ServerNames Names = ServerNames::kCodePage936;  // from update.dat, with the change list
  // The signed manifest that vouched for the release, set by the check;
  // none with no release key or under the older signature.
  std::unique_ptr<ReleaseManifest> Statement;
  std::string Refusal;
};

}  // namespace kestrel
