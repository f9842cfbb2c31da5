// The download thread: reads the description, builds the change list and
// fetches every listed file into the staging folder TempDir + "update\".
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/Md5.h"
#include "update/Unit_update.h"
#include "update/digest_text.h"
#include "update/stream_digest.h"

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

// One attempt. With a stream, the body is digested as it is written and
// held to `expected` at once: a damaged or substituted transfer is deleted
// and fails the attempt instead of being installed later.
bool TUpdate::FetchOnce(const std::string& url, const std::string& local_path,
                        TStreamDigest* stream, const char* expected) {
  if (stream == nullptr) return DownloadToFile(url, local_path);
  stream->Begin();
  Client.SetBodySink([stream](const char* data, size_t size) { stream->Add(data, size); });
  const bool arrived = DownloadToFile(url, local_path);
  Client.SetBodySink(nullptr);
  const std::string digest = stream->Finish();
  if (!arrived) return false;
  if (SameDigest(digest, expected)) return true;
  platform::RemoveFile(local_path);
  return false;
}

// Finishes the check of the file fetched before; when it fails, fetches
// that file again with the attempts it has left, each checked at once.
bool TUpdate::SettleCheck(TFetchChecks& checks) {
  if (checks.Pending == nullptr) return true;
  TStreamDigest* stream = checks.Pending;
  checks.Pending = nullptr;
  if (SameDigest(stream->Finish(), checks.Expected)) return true;
  platform::RemoveFile(checks.LocalPath);
  for (int attempt = checks.AttemptsUsed + 1; attempt <= kAttempts; ++attempt) {
    if (FetchOnce(checks.Url, checks.LocalPath, stream, checks.Expected.c_str())) return true;
  }
  return false;
}

// When the phase ends early: the file still being checked is only kept if
// it is intact; nothing is fetched again.
void TUpdate::AbandonCheck(TFetchChecks& checks) {
  if (checks.Pending == nullptr) return;
  if (!SameDigest(checks.Pending->Finish(), checks.Expected)) {
    platform::RemoveFile(checks.LocalPath);
  }
  checks.Pending = nullptr;
}

// Fetches a file that has a well-formed listed digest: its check is left
// to finish while the next file arrives.
bool TUpdate::FetchChecked(const std::string& url, const std::string& local_path,
                           const char* expected, TFetchChecks& checks) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    TStreamDigest& stream = checks.Streams[checks.Next];
    stream.Begin();
    Client.SetBodySink([&stream](const char* data, size_t size) { stream.Add(data, size); });
    const bool arrived = DownloadToFile(url, local_path);
    Client.SetBodySink(nullptr);
    if (!arrived) {
      stream.Finish();
      continue;
    }
    // One check outstanding at a time: the previous file's is settled first.
    if (!SettleCheck(checks)) {
      // The phase ends here; this file is only kept if it is intact.
      if (!SameDigest(stream.Finish(), expected)) platform::RemoveFile(local_path);
      return false;
    }
    checks.Pending = &stream;
    checks.Url = url;
    checks.LocalPath = local_path;
    checks.Expected = expected;
    checks.AttemptsUsed = attempt;
    checks.Next ^= 1;
    return true;
  }
  return false;
}

// One entry of the change list: true when the file is in the staging
// folder afterwards (its check possibly still running).
bool TUpdate::FetchEntry(ChangeEntry& entry, TFetchChecks& checks) {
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

  SendCode(NotifyCode::kFileStarts, FileNameParam(entry.Name));

  // Whole files carry over from an interrupted run; anything else there is
  // stale or partial and is fetched from the start.
  if (platform::FileExists(local_path)) {
    if (SameDigest(Md5OfFile(local_path), entry.Digest)) return true;
    platform::RemoveFile(local_path);  // a failure here is left to the fetch
  }
  if (IsWellFormedDigest(entry.Digest)) return FetchChecked(url, local_path, entry.Digest, checks);
  // Without a well-formed listed digest there is nothing to hold it to.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (DownloadToFile(url, local_path)) return true;
  }
  return false;
}

void TUpdate::DownloadThreadBody() {
  PrepareChangeList();
  // Busy is cleared on every way out, so IsDownloading never reports a
  // download that has ended.
  if (ChangeList.empty()) {
    PostCode(NotifyCode::kNothingToUpdate);
    Busy = false;
    return;
  }
  const int32_t count = static_cast<int32_t>(ChangeList.size());
  SendCode(NotifyCode::kDownloadStarts, FileCountParam(count));

  // The staging folder is owner-only like TempDir; one that is a link or
  // someone else's is not written through: the phase fails before its
  // first entry.
  if (!platform::CreatePrivateDirectory(TempDir + "update\\")) {
    PostCode(NotifyCode::kDownloadFailed);
    Busy = false;
    return;
  }

  TFetchChecks checks;
  for (ChangeItem& item : ChangeList) {
    if (StopFlag == 1 || !FetchEntry(*item.second, checks)) {
      AbandonCheck(checks);
      PostCode(NotifyCode::kDownloadFailed);
      Busy = false;
      return;
    }
  }
  const bool complete = SettleCheck(checks);
  PostCode(complete ? NotifyCode::kDownloadComplete : NotifyCode::kDownloadFailed);
  Busy = false;
}

}  // namespace kestrel
