// The install journal: the record of one install in the temporary folder,
// written before the first host file is touched, so that a run that ends
// half-way (killed, crashed, powered off) is finished by the next one.
//
// The journal names everything the install will do (the plan) and then
// records each step as it completes. The plan is written to a temporary
// name, flushed and renamed into place; each step is one line appended and
// flushed. A line counts only when complete, so a torn last line reads as
// a step not done. The backup folder belongs to the journal: nothing
// removes it while the journal exists. docs/architecture.md gives the
// format and the recovery rules.
// Thread-safety: one journal object per install, on one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/file_service.h"

namespace kestrel {

inline constexpr char kJournalName[] = "install.journal";
inline constexpr char kBackupFolder[] = "backup\\";
inline constexpr char kStagingFolder[] = "update\\";
// Old copies that the system still held when the install was done with
// them (a program replaced while it runs, on Windows), set aside under
// names of their own. Not the journal's: no recovery needs them (the
// backup holds every old file), so any later run removes what it can.
inline constexpr char kInUseFolder[] = "in-use\\";

// A staged file and how it goes into place.
struct PlannedFile {
  std::string Path;         // relative to the host folder
  std::string Digest;       // the listed digest, normalised; "" when not well formed
  bool HadOld = false;      // a host file was there (and is backed up)
  bool Executable = false;  // made executable when placed
};

// A file that the install writes as its very last step, when it rolls
// forward (for example a record of what was installed). Written to a
// temporary name, flushed and renamed into place; a recovery writes it
// too, since it is part of the plan.
struct InstallExtraFile {
  std::string Path;  // relative to the host folder (may lie in "UpdateTemp\")
  std::string Content;
};

struct InstallPlan {
  std::string Release;      // the release name stamped into the version file
  std::string VersionFile;  // relative to the host folder; "" for none
  std::vector<PlannedFile> Place;
  std::vector<std::string> Clear;  // host files removed (backed up) so folders can take their place
  std::vector<std::string> Folders;  // folders the install creates, parents first
  std::vector<std::string> Delete;   // section "delete"
  std::vector<std::string> Runset;   // programs run and waited for
  std::vector<std::string> Run;      // programs started
  std::vector<InstallExtraFile> Extras;
};

// What the journal says has been done.
struct JournalState {
  bool BackedUp = false;  // every backup made and flushed
  bool Placed = false;    // every file in place and flushed
  bool Deleted = false;
  size_t RunsetStarted = 0;  // "runset" entries started (each at most once)
  bool RunStarted = false;
  bool Versioned = false;
  bool ExtrasWritten = false;
  bool RollingBack = false;
  bool RolledBack = false;
  bool Restarted = false;  // the programs ran after a rollback
};

enum class JournalStep {
  kBackedUp,
  kPlaced,
  kDeleted,
  kRunsetStarted,  // with the entry's index
  kRunStarted,
  kVersioned,
  kExtrasWritten,
  kRollingBack,
  kRolledBack,
  kRestarted
};

class InstallJournal {
 public:
  // `temp_dir`: the temporary folder, ending in a backslash.
  InstallJournal(FileService& files, std::string temp_dir);

  static bool Exists(const std::string& temp_dir);
  // Writes the plan (temporary name, flush, rename, flush of the folder).
  bool Create(const InstallPlan& plan);
  // After a failed Create: the OS's reason (code page 936; may be empty)
  // and whether it was a full disk.
  const std::string& CreateError() const { return create_error_; }
  bool CreateErrorWasDiskFull() const { return create_disk_full_; }
  // Reads plan and steps; false when the journal is missing or not one
  // this program wrote (then nothing may be assumed about the host).
  bool Load();
  // Appends and flushes one step; false when it could not be recorded.
  bool Record(JournalStep step, size_t index = 0);
  // Removes the journal (and flushes the folder): the install is over.
  bool Remove();

  const InstallPlan& Plan() const { return plan_; }
  const JournalState& State() const { return state_; }
  std::string Path() const { return temp_dir_ + kJournalName; }

 private:
  FileService& files_;
  std::string temp_dir_;
  InstallPlan plan_;
  JournalState state_;
  std::string create_error_;
  bool create_disk_full_ = false;
};

// The text forms, for tests and tools.
std::string FormatPlan(const InstallPlan& plan);
std::string FormatStep(JournalStep step, size_t index);
bool ParseJournal(std::string_view text, InstallPlan& plan, JournalState& state);

}  // namespace kestrel
