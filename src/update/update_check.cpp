// The check thread: list.dat selects the release, then the release's
// update.dat and log.dat are fetched into TempDir.
#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "platform/ini_file.h"
#include "update/Unit_update.h"
#include "update/release_check.h"
#include "update/shown_text.h"

namespace kestrel {

namespace {

// A fetched file over its bound is removed before anything reads it:
// both are read whole, and the server is not trusted with their size.
bool WithinBound(const std::string& path, int64_t bound, const char* what, std::string& problem) {
  if (platform::FileSize(path) <= bound) return true;
  platform::RemoveFile(path);
  problem =
      std::string(what) + " is larger than " + std::to_string(bound >> 20) + " MiB and was refused";
  return false;
}

}  // namespace

int TUpdate::FetchDescription() {
  Problem.clear();
  // A missing or unreadable list.dat reads as empty: updating on, no
  // release, so the check ends with "no release for this key".
  const platform::TIniFile list(TempDir + "list.dat");
  if (list.ReadInteger("USE", "Enabled", 1) != 1) return 2;
  std::vector<std::string> names;
  list.ReadSection("LIST", names);
  const platform::THashedStringList keys(names);
  const int match = keys.IndexOf(ListKey);
  if (match < 0) return 0;
  // Stored before any fetch: the window and the later phases read it even
  // when the fetch fails.
  ListValue = list.ReadString("LIST", keys[static_cast<size_t>(match)], "");
  const std::string release = ServerUrl + ListValue;
  if (!DownloadToFile(release + "/update.dat", TempDir + "update.dat")) {
    Problem = ShownText(release + "/update.dat") + ": " + FetchProblem;
    return -1;
  }
  if (!WithinBound(TempDir + "update.dat", kMaxDescriptionBytes, "the release description",
                   Problem)) {
    return -1;
  }
  // A description the configured release key does not vouch for is
  // removed, and counts as a failed fetch.
  ReleaseCheck check{
      BaseDir,
      TempDir,
      ListValue,
      release + "/",
      [this](const std::string& url, const std::string& path) { return DownloadToFile(url, path); },
      UnixTimeNow()};
  ReleaseVerdict verdict = CheckFetchedRelease(check);
  if (!verdict.Accepted) {
    Refusal = verdict.Refusal;
    return -1;
  }
  if (verdict.Manifest) Statement = std::make_unique<ReleaseManifest>(*verdict.Manifest);
  return 1;
}

bool TUpdate::FetchChangeLog() {
  if (ListValue.empty()) return false;
  const std::string path = TempDir + "log.dat";
  const std::string url = ServerUrl + ListValue + "/log.dat";
  if (!DownloadToFile(url, path)) {
    Problem = ShownText(url) + ": " + FetchProblem;
    return false;
  }
  if (!WithinBound(path, kMaxChangeLogBytes, "the change log", Problem)) return false;
  // Under a signed manifest a change log that differs from the signed one
  // is removed and counts as not fetched: it is never shown.
  return !Statement || CheckChangeLog(*Statement, path, Refusal);
}

void TUpdate::CheckThreadBody() {
  Statement.reset();
  Refusal.clear();
  switch (FetchDescription()) {
    case -1:
      PostCode(NotifyCode::kDescriptionFailed);
      break;
    case 0:
      SendCode(NotifyCode::kNoRelease);
      break;
    case 2:
      PostCode(NotifyCode::kUpdatingOff);
      break;
    case 1:
      // Sent: the window has taken in the description (and ListValue)
      // before the change log is fetched.
      SendCode(NotifyCode::kDescriptionFetched);
      PostCode(FetchChangeLog() ? NotifyCode::kChangeLogFetched : NotifyCode::kChangeLogFailed);
      // A missing change log does not stop the update.
      PostCode(NotifyCode::kCheckOver);
      break;
  }
}

}  // namespace kestrel
