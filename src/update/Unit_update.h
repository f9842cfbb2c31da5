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
#include "platform/lock_file.h"
#include "platform/message_target.h"
#include "platform/thread.h"
#include "update/file_service.h"
#include "update/install_journal.h"
#include "update/notify_codes.h"
#include "update/server_names.h"

namespace kestrel {

namespace platform {
class TIniFile;
}
class CheckedFetch;
class TFetchSlots;
struct ReleaseManifest;
class InstallTransaction;

// The largest update.dat and log.dat a check accepts; larger ones are
// refused before they are read (both are read whole).
inline constexpr int64_t kMaxDescriptionBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxChangeLogBytes = int64_t{4} << 20;

// How long a run waits for another run on the same host folder to end.
inline constexpr uint32_t kHostLockWaitMs = 10000;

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

  // One run per host folder: an exclusive lock on "UpdateTemp\kestrel.lock",
  // held until the process ends (the OS drops it when the process dies in
  // any way). Waits up to `wait_ms` for another run to end; false when it
  // did not, or when the temporary folder is not usable. With the lock
  // held, removes what it can of the old copies that earlier installs set
  // aside (kInUseFolder).
  bool LockHostFolder(uint32_t wait_ms);
  // Lets go of the lock before the process ends (tests that run the window
  // several times in one process).
  void UnlockHostFolder() { HostLock.Release(); }
  // An install journal in the temporary folder: an earlier run ended in
  // the middle of an install.
  bool HasUnfinishedInstall() const;
  // Runs RecoverInstall on a worker thread and posts kInstallOver at its end
  // (LPARAM 0: finished; 1: rolled back or left as it was).
  void StartRecovery();
  enum class RecoveryResult { kNone, kFinished, kRolledBack, kFailed };
  RecoveryResult RecoverInstall();
  // Extra files the install writes as its last step when it rolls forward
  // (see InstallExtraFile); set before StartInstall.
  void AddInstallExtraFile(InstallExtraFile extra) { InstallExtras.push_back(std::move(extra)); }
  // Why the last phase failed, for a person (UTF-8, paths in the OS's
  // form); "" when it gave no reason. Written by the worker before it
  // posts its closing code (1002 and 1004 of the check, 1011 of the
  // download, 1016 of the install), read after the code has arrived.
  std::string GetProblem() const { return Problem; }
  // The file operations of the install (tests and fault runs); the
  // service must outlive the engine's use of it.
  void SetFileService(FileService& files) { Files = &files; }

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
  void FinishInstall(InstallJournal& journal, InstallTransaction& transaction, bool notify);
  void RunPrograms(InstallJournal& journal);
  void RestartPrograms(const InstallPlan& plan);
  void StampVersion(const InstallPlan& plan);
  void WriteExtraFiles(const InstallPlan& plan);
  bool RollBackInstall(InstallJournal& journal, InstallTransaction& transaction);
  void RemoveSetAsideCopies();
  void SendCode(NotifyCode code, platform::LParam lparam = 0);
  void PostCode(NotifyCode code, platform::LParam lparam = 0);
  void PrepareChangeList();
  bool StartEntry(const std::string& key, ChangeEntry& entry, TFetchSlots& slots);
  bool DownloadWith(IEAdList& client, const std::string& url, const std::string& local_path,
                    std::string& why) const;
  std::string DownloadProblem(const std::string& url, const std::string& local_path, bool mismatch,
                              const std::string& why) const;

  std::atomic<bool> Busy{false};
  platform::IMessageTarget* Window;
  // Files fetched at once by the download phase unless update.dat's
  // section "server" says otherwise ("connections").
  static constexpr int32_t kDefaultConnections = 8;
  static constexpr int32_t kMaxConnections = 16;

  IEAdList Client;  // the check's connection, and the download's first
  int32_t Connections = kDefaultConnections;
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
  FileService* Files = &DefaultFileService();
  platform::LockFile HostLock;
  std::vector<InstallExtraFile> InstallExtras;
  std::string Problem;
  // Why the last DownloadToFile failed, for a person (UTF-8).
  std::string FetchProblem;
};

// Why BuildChangeList gave the key of section "update" an all-zero entry,
// for a person (UTF-8): the name could leave the host folder or is not a
// valid one, it lies in the updater's own folder, or its digest is too long.
std::string RefusedKeyProblem(const std::string& key);

}  // namespace kestrel
