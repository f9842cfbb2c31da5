// The download thread: reads the description, builds the change list and
// fetches every listed file into the staging folder TempDir + "update\",
// up to Connections files at once (TFetchSlots).
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/Md5.h"
#include "update/Unit_update.h"
#include "update/checked_fetch.h"
#include "update/digest_text.h"
#include "update/fetch_slots.h"
#include "update/release_manifest.h"
#include "update/server_names.h"
#include "update/shown_text.h"

namespace kestrel {

namespace {

constexpr int kAttempts = 3;

// The strong digest a signed manifest gives the entry's file ("" with no
// manifest). False, with the reason in `problem`, when there is a manifest
// but the file cannot be held to it and to its MD5 line: the manifest does
// not name it, or the line is malformed. Such a file is not fetched.
bool SignedDigestOf(const ReleaseManifest* manifest, const ChangeEntry& entry, std::string& strong,
                    std::string& problem) {
  if (manifest == nullptr) return true;
  auto it = manifest->Files.find(entry.Name);
  if (it == manifest->Files.end()) {
    problem = ShownPath(entry.Name) + ": the signed manifest does not list it";
    return false;
  }
  if (!IsWellFormedDigest(entry.Digest)) {
    problem = ShownPath(entry.Name) + ": its MD5 digest in update.dat is malformed";
    return false;
  }
  strong = it->second;
  return true;
}

}  // namespace

// Reads update.dat afresh and fills SectionKeys and ChangeList; the INI
// reader lives only as long as the build needs it. The optional section
// "server" may say how many files to fetch at once ("connections", 1 to
// kMaxConnections; a value outside is taken as the nearest of the two).
void TUpdate::PrepareChangeList() {
  platform::TIniFile ini(TempDir + "update.dat");
  SectionKeys.clear();
  ChangeList.clear();  // frees every ChangeEntry
  ini.ReadSection("update", SectionKeys);
  Names = ServerNamesOf(ini);
  BuildChangeList(SectionKeys, ini);
  const int32_t connections = ini.ReadInteger("server", "connections", kDefaultConnections);
  Connections =
      connections < 1 ? 1 : (connections > kMaxConnections ? kMaxConnections : connections);
}

// One entry of the change list, on the download thread: announces it and,
// unless a whole copy is already staged, hands its fetch to a free slot.
// False, with the reason in Problem, when the entry is refused.
bool TUpdate::StartEntry(const std::string& key, ChangeEntry& entry, TFetchSlots& slots) {
  // An all-zero entry stands for a key that was refused when the list was
  // built (it would leave the staging folder, or does not fit its field):
  // nothing is requested and nothing written for it.
  if (entry.Name[0] == '\0') {
    Problem = RefusedKeyProblem(key);
    return false;
  }
  const std::string name = entry.Name;
  std::string strong;
  if (!SignedDigestOf(Statement.get(), entry, strong, Problem)) return false;
  std::string server_path;
  if (!ServerFilePath(name, Names, server_path)) {
    Problem = ShownPath(name) + ": the name has no form on the server";
    return false;
  }
  std::string url = ServerUrl + ListValue + "/update/" + server_path;
  std::string local_path = TempDir + "update\\" + name;
  const std::string folder = platform::ExtractFilePath(local_path);
  if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);

  SendCode(NotifyCode::kFileStarts, FileNameParam(entry.Name));

  // Whole files carry over from an interrupted run; anything else there is
  // stale or partial and is fetched from the start.
  if (platform::FileExists(local_path)) {
    if (SameDigest(Md5OfFile(local_path), entry.Digest) &&
        (strong.empty() || StrongDigestOfFile(local_path) == strong)) {
      return true;
    }
    platform::RemoveFile(local_path);  // a failure here is left to the fetch
  }
  std::string expected = IsWellFormedDigest(entry.Digest) ? entry.Digest : "";
  slots.Start([this, url = std::move(url), local_path = std::move(local_path),
               expected = std::move(expected), strong = std::move(strong)](
                  IEAdList& client, CheckedFetch& checks, std::string& why, std::string& problem) {
    if (!expected.empty()) {
      if (checks.Fetch(url, local_path, expected, strong)) return true;
      const CheckedFetch::Failure& failed = checks.LastFailure();
      problem = DownloadProblem(failed.url, failed.local_path, failed.mismatch, why);
      return false;
    }
    // Without a well-formed listed digest there is nothing to hold it to.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (DownloadWith(client, url, local_path, why)) return true;
    }
    problem = DownloadProblem(url, local_path, false, why);
    return false;
  });
  return true;
}

// "name from url: why", the name as the release has it below the staging
// folder.
std::string TUpdate::DownloadProblem(const std::string& url, const std::string& local_path,
                                     bool mismatch, const std::string& why_not) const {
  const std::string staging = TempDir + "update\\";
  const std::string name =
      local_path.rfind(staging, 0) == 0 ? local_path.substr(staging.size()) : local_path;
  std::string why = why_not;
  if (mismatch) {
    why = "what the server sent does not match its digest in the release (" +
          std::to_string(kAttempts) + " attempts)";
  }
  return ShownPath(name) + " from " + ShownText(url) + ": " + why;
}

void TUpdate::DownloadThreadBody() {
  Problem.clear();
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
    Problem = "the staging folder " + ShownPath(TempDir + "update") +
              " is not this user's own (another user's, or a link), or cannot be made";
    PostCode(NotifyCode::kDownloadFailed);
    Busy = false;
    return;
  }

  // The slots, their threads and their digest helpers are gone before the
  // closing code goes out: a front end may end the process on it.
  bool complete = true;
  {
    TFetchSlots slots(
        Client, Connections, kAttempts,
        [this](IEAdList& client, const std::string& url, const std::string& local_path,
               std::string& why) { return DownloadWith(client, url, local_path, why); },
        [this](const CheckedFetch::Failure& failed, const std::string& why) {
          return DownloadProblem(failed.url, failed.local_path, failed.mismatch, why);
        });
    // A slot is free before each entry: with one connection an entry starts
    // only once the one before it has ended, as in a plain loop.
    for (ChangeItem& item : ChangeList) {
      if (!slots.WaitForFreeSlot() || StopFlag == 1 ||
          !StartEntry(item.first, *item.second, slots)) {
        complete = false;
        break;
      }
    }
    complete = slots.Finish(complete);
    // The reason the first failed file's connection gave, not whatever the
    // fetches still in flight on the others met afterwards; a refused entry
    // has given its own already.
    if (!complete && Problem.empty()) Problem = slots.Problem();
  }
  PostCode(complete ? NotifyCode::kDownloadComplete : NotifyCode::kDownloadFailed);
  Busy = false;
}

}  // namespace kestrel
