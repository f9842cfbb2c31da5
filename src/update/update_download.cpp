// The download thread: reads the description, builds the change list and
// fetches every listed file into the staging folder TempDir + "update\".
//
// A file that has just arrived is held to its listed digest when the
// listing gives a well-formed one: a damaged or substituted transfer is
// deleted and counts as a failed attempt instead of being installed. That
// check runs on a helper while the next file is fetched (TDeferredCheck);
// should it fail, the file is fetched again, with the attempts it has left,
// once the next file has arrived.
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/Md5.h"
#include "update/Unit_update.h"
#include "update/deferred_check.h"
#include "update/digest_text.h"

namespace kestrel {

namespace {

constexpr int kAttempts = 3;

}  // namespace

// Reads update.dat afresh and fills SectionKeys and ChangeList; the INI
// reader lives only as long as the build needs it.
void TUpdate::PrepareChangeList() {
  platform::TIniFile ini(TempDir + "update.dat");
  SectionKeys.clear();
  ChangeList.clear();  // frees every ChangeEntry
  ini.ReadSection("update", SectionKeys);
  BuildChangeList(SectionKeys, ini);
}

// Waits for the outstanding check; when it failed, fetches that file again
// with the attempts it has left, checking each arrival at once.
bool TUpdate::SettleCheck(TDeferredCheck& check) {
  if (!check.IsPending()) return true;
  const std::string url = check.Url(), local_path = check.LocalPath(), digest = check.Digest();
  const int used = check.AttemptsUsed();
  if (check.Wait()) return true;
  for (int attempt = used + 1; attempt <= kAttempts; ++attempt) {
    if (DownloadToFile(url, local_path) && CheckFetchedFile(local_path, digest)) return true;
  }
  return false;
}

// One entry of the change list: true when the file is in the staging
// folder afterwards (or on its way through `check`).
bool TUpdate::FetchEntry(ChangeEntry& entry, TDeferredCheck& check) {
  // An all-zero entry stands for a key that was refused when the list was
  // built (it would leave the staging folder, or does not fit its field):
  // nothing is requested and nothing written for it.
  if (entry.Name[0] == '\0') return false;
  const std::string name = entry.Name;
  // Code-page aware: a GBK trail byte 0x5C is part of a character, not a
  // separator, and must reach the server unchanged.
  const std::string url =
      ServerUrl + ListValue + "/update/" + platform::ReplaceSingleByte(name, '\\', '/');
  const std::string local_path = TempDir + "update\\" + name;
  const std::string folder = platform::ExtractFilePath(local_path);
  if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);

  SendCode(1010, reinterpret_cast<platform::LParam>(entry.Name));

  // Whole files carry over from an interrupted run; anything else there is
  // stale or partial and is fetched from the start.
  if (platform::FileExists(local_path)) {
    if (SameDigest(Md5OfFile(local_path), entry.Digest)) return true;
    platform::DeleteFile(local_path);  // a failure here is left to the fetch
  }
  // Without a well-formed digest there is nothing to hold the file to.
  const bool checked = IsWellFormedDigest(entry.Digest);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!DownloadToFile(url, local_path)) continue;
    if (!checked) return true;
    // One check at a time: the previous file's is settled first.
    if (!SettleCheck(check)) return false;
    check.Start(url, local_path, entry.Digest, attempt);
    return true;
  }
  return false;
}

void TUpdate::DownloadThreadBody() {
  PrepareChangeList();
  // Busy is cleared on every way out, so IsDownloading never reports a
  // download that has ended.
  if (ChangeList.empty()) {
    PostCode(1007);
    Busy = false;
    return;
  }
  int32_t count = static_cast<int32_t>(ChangeList.size());
  SendCode(1009, reinterpret_cast<platform::LParam>(&count));

  TDeferredCheck check;
  for (ChangeItem& item : ChangeList) {
    if (StopFlag == 1 || !FetchEntry(*item.second, check)) {
      check.Wait();  // a file failing its check is deleted; nothing is fetched again
      PostCode(1011);
      Busy = false;
      return;
    }
  }
  const bool complete = SettleCheck(check);
  PostCode(complete ? 1008 : 1011);
  Busy = false;
}

}  // namespace kestrel
