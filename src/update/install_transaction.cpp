#include "update/install_transaction.h"

#include <algorithm>
#include <set>

#include "net/fetch_failure.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/Md5.h"
#include "update/digest_text.h"
#include "update/shown_text.h"

namespace kestrel {

namespace {

// A copy is made beside the target, so that the rename into place stays on
// one file system and is atomic: a reader sees the old file or the new one,
// never half.
constexpr char kNewSuffix[] = ".kestrel-new";
// Names tried for one set-aside file before giving up.
constexpr int kAsideNames = 1000;

// Execute permission wherever read permission is granted.
uint32_t ExecutableMode(uint32_t mode) { return mode | ((mode & 0444) >> 2); }

}  // namespace

void FlushSet::AddFolderOf(const std::string& path8) {
  std::string folder = platform::ExtractFilePath(path8);
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
    folders_.push_back(std::move(folder));
  }
}

bool FlushSet::Commit(FileService& files) {
  bool ok = true;
  for (const std::string& file : files_) ok = files.FlushFile(file) && ok;
  for (const std::string& folder : folders_) {
    // A folder that is gone again (removed by the same stage) has nothing
    // left to flush.
    if (platform::DirectoryExists(folder)) ok = files.FlushFolder(folder) && ok;
  }
  files_.clear();
  folders_.clear();
  return ok;
}

InstallTransaction::InstallTransaction(FileService& files, InstallJournal& journal,
                                       std::string base_dir, std::string temp_dir)
    : files_(files),
      journal_(journal),
      base_(std::move(base_dir)),
      temp_(std::move(temp_dir)),
      staging_(temp_ + kStagingFolder),
      backup_(temp_ + kBackupFolder) {}

// The OS's reason is read first, before anything else can change it. On a
// full disk a failed copy tells how much it needed and how much is free
// once its partial copy is gone (the failed step removes it).
bool InstallTransaction::Fail(const std::string& what, const std::string& path8,
                              const std::string& copy_from, const std::string& copy_to) {
  if (!problem_.empty()) return false;
  const std::string why = platform::LastErrorText();
  const bool full = platform::LastErrorWasDiskFull();
  problem_ = (full ? "the disk is full: " : "") + what + " " + ShownPath(path8);
  if (full && !copy_from.empty()) {
    const int64_t partial = std::max<int64_t>(platform::FileSize(copy_to), 0);
    const int64_t free = platform::FreeSpace(platform::ExtractFilePath(copy_to));
    problem_ += " (" + ByteCountText(platform::FileSize(copy_from)) + " needed, " +
                (free < 0 ? "unknown" : ByteCountText(free + partial)) + " free)";
  }
  if (!why.empty()) problem_ += ": " + ShownText(why);
  return false;
}

bool InstallTransaction::Verifies(const std::string& path, const std::string& digest) const {
  return !digest.empty() && platform::FileExists(path) && SameDigest(Md5OfFile(path), digest);
}

// The old file gets a second name, which costs no copying: the new content
// is renamed over the target, never written into it. Where the file system
// gives no second name, the data, mode and owner are copied.
bool InstallTransaction::BackUp(const std::string& relative) {
  const std::string target = base_ + relative;
  const std::string backup = backup_ + relative;
  if (!files_.CreateFolders(platform::ExtractFilePath(backup)))
    return Fail("could not create the backup folder for", target);
  if (files_.HardLink(target, backup)) return true;
  uint32_t mode = 0;
  platform::FileOwner owner;
  if (platform::GetFileMode(target, mode) && platform::GetFileOwner(target, owner) &&
      files_.Copy(target, backup) && files_.SetMode(backup, mode) &&
      (!platform::MayChangeOwners() || files_.SetOwner(backup, owner)) &&
      files_.FlushFile(backup)) {
    return true;
  }
  return Fail("could not back up", target, target, backup);
}

// Renames the file at `path` into the in-use folder, under "<n>.<name>"
// for the first n not taken: an older copy of the same file may still be
// held there (a program kept running through several installs).
bool InstallTransaction::SetAside(const std::string& path, const std::string& relative,
                                  std::string& aside) {
  const std::string folder = temp_ + kInUseFolder;
  const std::string name = relative.substr(platform::ExtractFilePath(relative).size());
  if (!files_.CreateFolders(folder)) return false;
  for (int n = 1; n <= kAsideNames; ++n) {
    aside = folder + std::to_string(n) + "." + name;
    if (!platform::PathExists(aside)) return files_.Rename(path, aside);
  }
  return false;
}

// What the backup folder holds when this is called is no recovery's any
// more: either no file has been placed yet (an unfinished backup of files
// that are all still in the host folder), or the install is over. What the
// system still holds (an old program that runs on) cannot be removed, only
// renamed: it is set aside, and the folder goes.
bool InstallTransaction::ClearBackup() {
  if (files_.RemoveTree(backup_)) return true;
  std::vector<std::string> left;
  bool ok = platform::ListFilesUnder(backup_, left);
  for (const std::string& relative : left) {
    std::string aside;
    ok = SetAside(backup_ + relative, relative, aside) && ok;
  }
  return ok && files_.RemoveTree(backup_);
}

bool InstallTransaction::BackUpAll() {
  if (!ClearBackup()) return Fail("could not empty", backup_);
  FlushSet flush;
  const InstallPlan& plan = journal_.Plan();
  for (const PlannedFile& file : plan.Place) {
    if (!file.HadOld) continue;
    if (!BackUp(file.Path)) return false;
    flush.AddFolderOf(backup_ + file.Path);
  }
  for (const std::string& relative : plan.Clear) {
    if (!BackUp(relative)) return false;
    flush.AddFolderOf(backup_ + relative);
  }
  if (!flush.Commit(files_)) return Fail("could not flush", backup_);
  return journal_.Record(JournalStep::kBackedUp) || Fail("could not write", journal_.Path());
}

// A replaced file keeps its owner and mode (read from its backup, which
// is the old file); a new file keeps the staged mode and, when the updater
// may give files away, gets the owner of its folder. A file the release
// marks executable is made so.
bool InstallTransaction::ApplyOwnerAndMode(const PlannedFile& file, const std::string& path) {
  const std::string old = backup_ + file.Path;
  uint32_t mode = 0;
  platform::FileOwner owner;
  bool ok = true;
  if (file.HadOld) {
    ok = platform::GetFileMode(old, mode) && platform::GetFileOwner(old, owner);
  } else {
    ok = platform::GetFileMode(path, mode) &&
         platform::GetFileOwner(platform::ExtractFilePath(base_ + file.Path), owner);
  }
  if (!ok) return false;
  if (file.Executable) mode = ExecutableMode(mode);
  // Only what differs is changed: a change would dirty the file's metadata
  // and make its flush cost a write, where a clean file's costs nothing.
  uint32_t now = 0;
  platform::FileOwner current;
  if (!platform::GetFileMode(path, now) || !platform::GetFileOwner(path, current)) return false;
  // Giving a file to another user is for the administrator only; anyone
  // else's new files stay theirs, as a copy would leave them.
  const bool same_owner = current.user == owner.user && current.group == owner.group;
  if (platform::MayChangeOwners() && !same_owner && !files_.SetOwner(path, owner)) return false;
  return now == mode || files_.SetMode(path, mode);
}

// The staging folder lies inside the host folder, so a staged file is
// normally moved into place: one atomic rename, no data copied. Where it
// cannot be (another file system), it is copied beside the target and
// renamed from there. Its data are flushed before the rename.
bool InstallTransaction::Place(const PlannedFile& file) {
  const std::string source = staging_ + file.Path;
  const std::string target = base_ + file.Path;
  if (!platform::FileExists(source)) {
    // Placed by the run that crashed (the journal lists only staged files).
    return Verifies(target, file.Digest) || file.Digest.empty() ||
           Fail("the staged file is missing for", target);
  }
  if (ApplyOwnerAndMode(file, source) && files_.FlushFile(source) && MoveInto(file, source)) {
    return true;
  }
  const std::string temp = target + kNewSuffix;
  if (files_.Copy(source, temp) && ApplyOwnerAndMode(file, temp) && files_.FlushFile(temp) &&
      MoveInto(file, temp)) {
    return true;
  }
  Fail("could not replace", target, source, temp);
  files_.RemoveFile(temp);
  return false;
}

// Renames `from` over the target. A target in use (a running program on
// Windows) cannot be replaced or deleted, only renamed: it is set aside
// into the in-use folder (same volume) and the new file takes its name.
// A rollback never needs the set-aside copy: the backup holds the old file.
bool InstallTransaction::MoveInto(const PlannedFile& file, const std::string& from) {
  const std::string target = base_ + file.Path;
  if (files_.Rename(from, target)) return true;
  std::string aside;
  if (!file.HadOld || !SetAside(target, file.Path, aside)) return false;
  if (files_.Rename(from, target)) return true;
  files_.Rename(aside, target);
  return false;
}

bool InstallTransaction::PlaceFiles() {
  const InstallPlan& plan = journal_.Plan();
  if (!journal_.State().BackedUp && !BackUpAll()) return false;
  FlushSet flush;
  for (const std::string& relative : plan.Clear) {
    const std::string path = base_ + relative;
    if (platform::FileExists(path) && !files_.RemoveFile(path))
      return Fail("could not remove", path);
    flush.AddFolderOf(path);
  }
  for (const std::string& relative : plan.Folders) {
    if (!files_.CreateFolders(base_ + relative))
      return Fail("could not create the folder", base_ + relative);
    flush.AddFolderOf(base_ + relative);
  }
  for (const PlannedFile& file : plan.Place) {
    if (!Place(file)) return false;
    flush.AddFolderOf(base_ + file.Path);
  }
  if (!flush.Commit(files_)) return Fail("could not flush", base_);
  return journal_.Record(JournalStep::kPlaced) || Fail("could not write", journal_.Path());
}

bool InstallTransaction::CanFinish() const {
  return std::all_of(journal_.Plan().Place.begin(), journal_.Plan().Place.end(),
                     [this](const PlannedFile& file) {
                       return Verifies(staging_ + file.Path, file.Digest) ||
                              Verifies(base_ + file.Path, file.Digest);
                     });
}

// A placed file that verifies goes back to the staging folder, so the
// next run does not fetch it again.
bool InstallTransaction::KeepStaged(const PlannedFile& file) {
  const std::string source = staging_ + file.Path;
  const std::string target = base_ + file.Path;
  if (platform::FileExists(source) || !Verifies(target, file.Digest)) return false;
  return files_.CreateFolders(platform::ExtractFilePath(source)) && files_.Rename(target, source);
}

bool InstallTransaction::UndoPlacement(const PlannedFile& file) {
  const std::string target = base_ + file.Path;
  const std::string backup = backup_ + file.Path;
  if (platform::PathExists(target + kNewSuffix)) files_.RemoveFile(target + kNewSuffix);
  if (!file.HadOld) {
    if (!platform::FileExists(target) || KeepStaged(file)) return true;
    return files_.RemoveFile(target) || Fail("could not remove", target);
  }
  // No backup left: this file was put back already.
  if (!platform::FileExists(backup)) return true;
  KeepStaged(file);
  if (!files_.Rename(backup, target)) return Fail("could not put back", target);
  // Renaming one name of a file over another name of the same file changes
  // nothing (a file that was never replaced): the backup name goes alone.
  if (platform::PathExists(backup)) files_.RemoveFile(backup);
  return true;
}

bool InstallTransaction::RestoreCleared(const std::string& relative) {
  const std::string target = base_ + relative;
  const std::string backup = backup_ + relative;
  if (!platform::FileExists(backup)) return true;  // put back already
  if (platform::PathExists(target)) {
    if (platform::FileExists(target)) return files_.RemoveFile(backup);  // never cleared
    return Fail("could not put back", target);
  }
  return files_.Rename(backup, target) || Fail("could not put back", target);
}

bool InstallTransaction::RollBack() {
  const InstallPlan& plan = journal_.Plan();
  if (!journal_.State().RollingBack && !journal_.Record(JournalStep::kRollingBack))
    return Fail("could not write", journal_.Path());
  bool ok = true;
  // Before the backup was complete no host file had been touched; the
  // backup may be partial and is never copied back.
  if (journal_.State().BackedUp) {
    FlushSet flush;
    for (auto it = plan.Place.rbegin(); it != plan.Place.rend(); ++it) {
      ok = UndoPlacement(*it) && ok;
      flush.AddFolderOf(base_ + it->Path);
    }
    for (auto it = plan.Folders.rbegin(); it != plan.Folders.rend(); ++it) {
      const std::string folder = base_ + *it;
      if (platform::DirectoryExists(folder) && !files_.RemoveFolder(folder))
        ok = Fail("could not remove the folder", folder);
      flush.AddFolderOf(folder);
    }
    for (const std::string& relative : plan.Clear) {
      ok = RestoreCleared(relative) && ok;
      flush.AddFolderOf(base_ + relative);
    }
    ok = flush.Commit(files_) && ok;
  }
  if (!ok) return false;
  return journal_.Record(JournalStep::kRolledBack) || Fail("could not write", journal_.Path());
}

bool InstallTransaction::Discard(bool staged) {
  // An old copy in the backup that cannot be set aside does not keep the
  // journal: the install is over all the same, and the next install
  // clears the folder before it backs anything up.
  const bool backup_gone = ClearBackup();
  if (staged && !files_.RemoveTree(temp_ + "update")) return false;
  // The journal goes last: while it exists, a crash here is finished by the
  // next run, which finds the steps recorded and only cleans up.
  return journal_.Remove() && backup_gone;
}

}  // namespace kestrel
