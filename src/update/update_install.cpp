// The install thread: closes the host's programs, puts the staged files in
// place, deletes what the release retires, runs the release's programs and
// records its name in the host's version file, telling the window before
// each step. Everything from the first file on is journaled (see
// install_journal.h), so that a run that ends half-way is finished, or
// rolled back, by the next one (RecoverInstall). Every path ends with kInstallOver.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "support/Md5.h"
#include "support/path_check.h"
#include "update/Unit_update.h"
#include "update/digest_text.h"
#include "update/install_journal.h"
#include "update/install_plan.h"
#include "update/install_transaction.h"
#include "update/installed_release.h"
#include "update/release_manifest.h"
#include "update/shown_text.h"

namespace kestrel {

namespace {

constexpr char kDebugPrivilege[] = "SeDebugPrivilege";

void CloseStep(const std::string& description, const std::string& base_dir) {
  SetPrivilege(kDebugPrivilege, true);
  platform::TIniFile ini(description);
  std::vector<std::string> keys;
  ini.ReadSection("close", keys);
  platform::THashedStringList names;
  for (const std::string& key : keys) {
    if (IsSafeFileName(key)) names.Add(key);
  }
  if (names.Count() > 0) TerminateProcessesByName(names, base_dir);
  SetPrivilege(kDebugPrivilege, false);
}

// The folders of entries with nothing staged are made all the same, once
// the files are in place.
void MakeUnstagedFolders(const std::string& description, const std::string& base_dir) {
  for (const std::string& key : SafeInstallKeys(platform::TIniFile(description), "update")) {
    const std::string folder = platform::ExtractFilePath(base_dir + key);
    if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);
  }
}

std::string JournalNotWritten(const InstallJournal& journal) {
  const std::string why = journal.CreateError();
  return std::string(journal.CreateErrorWasDiskFull() ? "the disk is full: " : "") +
         "could not write the install journal " + ShownPath(journal.Path()) +
         (why.empty() ? "" : ": " + ShownText(why)) + " (nothing was changed)";
}

}  // namespace

// The steps after the files are in place, each done once as the journal
// records: delete, the programs, the version, the extra files, and last
// the clean-up that ends the journal.
void TUpdate::FinishInstall(InstallJournal& journal, InstallTransaction& transaction, bool notify) {
  const InstallPlan& plan = journal.Plan();
  if (notify) SendCode(NotifyCode::kDeletingFiles);
  if (!journal.State().Deleted) {
    FlushSet flush;
    for (const std::string& relative : plan.Delete) {
      const std::string path = BaseDir + relative;
      if (platform::FileExists(path)) Files->RemoveFile(path);
      flush.AddFolderOf(path);
    }
    flush.Commit(*Files);
    journal.Record(JournalStep::kDeleted);
  }
  if (notify) SendCode(NotifyCode::kStartingPrograms);
  RunPrograms(journal);
  if (!journal.State().Versioned) {
    StampVersion(plan);
    journal.Record(JournalStep::kVersioned);
  }
  if (!journal.State().ExtrasWritten) {
    WriteExtraFiles(plan);
    journal.Record(JournalStep::kExtrasWritten);
  }
  transaction.Discard(true);
}

// "runset" programs one after another, each to its end, then the "run"
// programs without waiting. Each is recorded before it starts, so that a
// crash while it runs never starts it a second time.
void TUpdate::RunPrograms(InstallJournal& journal) {
  const InstallPlan& plan = journal.Plan();
  for (size_t i = journal.State().RunsetStarted; i < plan.Runset.size(); ++i) {
    journal.Record(JournalStep::kRunsetStarted, i);
    if (platform::FileExists(BaseDir + plan.Runset[i])) RunProgram(BaseDir + plan.Runset[i], true);
  }
  if (journal.State().RunStarted) return;
  journal.Record(JournalStep::kRunStarted);
  for (const std::string& value : plan.Run) {
    if (platform::FileExists(BaseDir + value)) RunProgram(BaseDir + value, false);
  }
}

void TUpdate::StampVersion(const InstallPlan& plan) {
  // The version file belongs to the host: it is never created here.
  const std::string path = BaseDir + plan.VersionFile;
  if (plan.VersionFile.empty() || !platform::FileExists(path)) return;
  // A file that cannot be written keeps its old version; the install still
  // ends as usual.
  platform::TIniFile(path).WriteString("app", "ver", plan.Release);
  Files->FlushFile(path);
  Files->FlushFolder(platform::ExtractFilePath(path));
}

void TUpdate::WriteExtraFiles(const InstallPlan& plan) {
  for (const InstallExtraFile& extra : plan.Extras) {
    const std::string path = BaseDir + extra.Path;
    const std::string temp = path + ".kestrel-new";
    Files->CreateFolders(platform::ExtractFilePath(path));
    if (Files->WriteFile(temp, extra.Content) && Files->FlushFile(temp) &&
        Files->Rename(temp, path)) {
      Files->FlushFolder(platform::ExtractFilePath(path));
    } else {
      Files->RemoveFile(temp);
    }
  }
}

void TUpdate::RestartPrograms(const InstallPlan& plan) {
  for (const std::string& value : plan.Runset) {
    if (platform::FileExists(BaseDir + value)) RunProgram(BaseDir + value, true);
  }
  for (const std::string& value : plan.Run) {
    if (platform::FileExists(BaseDir + value)) RunProgram(BaseDir + value, false);
  }
}

// Puts the host back and restarts it; the journal ends only when every
// file is back. True when the host folder is as it was.
bool TUpdate::RollBackInstall(InstallJournal& journal, InstallTransaction& transaction) {
  if (!journal.State().RolledBack && !transaction.RollBack()) {
    Problem = transaction.Problem() +
              " (the install could not be rolled back completely; "
              "the next run tries again)";
    return false;
  }
  // Run either way: this restarts the old host. At most once.
  if (!journal.State().Restarted) {
    journal.Record(JournalStep::kRestarted);
    RestartPrograms(journal.Plan());
  }
  // The staged files stay: the next run need not fetch them again.
  transaction.Discard(false);
  return true;
}

void TUpdate::InstallThreadBody() {
  const std::string description = TempDir + "update.dat";
  Problem.clear();
  SendCode(NotifyCode::kClosingPrograms);
  CloseStep(description, BaseDir);
  SendCode(NotifyCode::kCopyingFiles);
  InstallPlan plan = BuildInstallPlan(description, BaseDir, TempDir + kStagingFolder, ListValue);
  plan.Extras = InstallExtras;
  // A signed release leaves its record (and a rotated key) as the last
  // step, once every file is in place: the journal writes them, so a
  // recovery writes them too.
  if (Statement) {
    for (const InstalledReleaseFile& file : InstalledReleaseFiles(TempDir, *Statement)) {
      plan.Extras.push_back({file.Path, file.Content});
    }
  }
  InstallJournal journal(*Files, TempDir);
  InstallTransaction transaction(*Files, journal, BaseDir, TempDir);
  bool installed = false;
  if (!journal.Create(plan)) {
    Problem = JournalNotWritten(journal);
    SendCode(NotifyCode::kDeletingFiles);
    SendCode(NotifyCode::kStartingPrograms);
    RestartPrograms(plan);
  } else if (transaction.PlaceFiles()) {
    MakeUnstagedFolders(description, BaseDir);
    FinishInstall(journal, transaction, true);
    installed = true;
  } else {
    Problem = transaction.Problem();
    SendCode(NotifyCode::kDeletingFiles);
    SendCode(NotifyCode::kStartingPrograms);
    RollBackInstall(journal, transaction);
  }
  PostCode(NotifyCode::kInstallOver, InstallOverParam(installed));
}

bool TUpdate::HasUnfinishedInstall() const { return InstallJournal::Exists(TempDir); }

void TUpdate::StartRecovery() {
  platform::StartThread([this] {
    const RecoveryResult result = RecoverInstall();
    PostCode(NotifyCode::kInstallOver, InstallOverParam(result == RecoveryResult::kFinished));
  });
}

// Finishes what the journal describes: forward when the files are in
// place or staged and verify (or the journal says they were placed),
// otherwise back to exactly the old host. A rollback that was under way
// is resumed, never restarted.
TUpdate::RecoveryResult TUpdate::RecoverInstall() {
  Problem.clear();
  InstallJournal journal(*Files, TempDir);
  if (!InstallJournal::Exists(TempDir)) return RecoveryResult::kNone;
  if (!journal.Load()) {
    Problem = "the install journal " + ShownPath(journal.Path()) +
              " cannot be read; the host folder was left as it is";
    return RecoveryResult::kFailed;
  }
  ListValue = journal.Plan().Release;
  InstallTransaction transaction(*Files, journal, BaseDir, TempDir);
  const JournalState& state = journal.State();
  bool forward = !state.RollingBack && (state.Placed || transaction.CanFinish());
  if (forward && !state.Placed) {
    CloseStep(TempDir + "update.dat", BaseDir);
    forward = transaction.PlaceFiles();
    if (!forward) Problem = transaction.Problem();
  }
  if (forward) {
    FinishInstall(journal, transaction, false);
    return RecoveryResult::kFinished;
  }
  return RollBackInstall(journal, transaction) ? RecoveryResult::kRolledBack
                                               : RecoveryResult::kFailed;
}

}  // namespace kestrel
