// The file half of a journaled install: backing up, clearing the way,
// placing the staged files, and putting everything back. Every operation
// may be run again after a crash at any point and reaches the same end;
// each completed stage is recorded in the journal after what it wrote has
// been flushed.
//
// Layout under the temporary folder: staged files in "update\", backups of
// replaced and cleared files in "backup\", both under their relative paths;
// old copies still in use, set aside, in "in-use\" (see kInUseFolder).
// Thread-safety: one transaction per host folder, on one thread.
#pragma once

#include <string>

#include "update/file_service.h"
#include "update/install_journal.h"

namespace kestrel {

class InstallTransaction {
 public:
  // Folders end in a backslash. The journal holds the plan.
  InstallTransaction(FileService& files, InstallJournal& journal, std::string base_dir,
                     std::string temp_dir);

  // Backs up (unless the journal says it was done), clears the paths that
  // must become folders, creates the new folders and places every file
  // that is not in place yet, then records "placed". False at the first
  // file that cannot be handled; the host is then mixed and RollBack must
  // follow.
  bool PlaceFiles();
  // True when every planned file verifies against its listed digest,
  // either in place or in the staging folder: the install can be finished.
  bool CanFinish() const;
  // Puts the host folder back exactly as it was: placed files moved back
  // to the staging folder (so they are not fetched again) or removed,
  // created folders removed, replaced and cleared files restored from the
  // backup. Resumes an interrupted rollback. False when some file could
  // not be put back; the journal and the backup then stay for the next run.
  bool RollBack();
  // Removes the backup and then the journal; with `staged`, also the
  // staging folder. Old copies in the backup that the system still holds
  // are set aside first, so the next install finds no backup folder.
  bool Discard(bool staged);

  // What went wrong first, for a person (UTF-8, paths as the OS writes
  // them); "" when nothing did.
  const std::string& Problem() const { return problem_; }

 private:
  bool BackUpAll();
  bool ClearBackup();
  bool SetAside(const std::string& path, const std::string& relative, std::string& aside);
  bool BackUp(const std::string& relative);
  bool Place(const PlannedFile& file);
  bool MoveInto(const PlannedFile& file, const std::string& from);
  bool ApplyOwnerAndMode(const PlannedFile& file, const std::string& path);
  bool UndoPlacement(const PlannedFile& file);
  bool KeepStaged(const PlannedFile& file);
  bool RestoreCleared(const std::string& relative);
  bool Verifies(const std::string& path, const std::string& digest) const;
  // Records the first problem ("what path: the OS's reason"); `copy_from`
  // and `copy_to` name a copy that failed, if one did. Returns false.
  bool Fail(const std::string& what, const std::string& path8, const std::string& copy_from = "",
            const std::string& copy_to = "");

  FileService& files_;
  InstallJournal& journal_;
  std::string base_;
  std::string temp_;
  std::string staging_;
  std::string backup_;
  std::string problem_;
};

// Flushes a set of written files and of folders whose entries changed,
// files first, each folder once.
class FlushSet {
 public:
  void AddFile(const std::string& path8) { files_.push_back(path8); }
  void AddFolderOf(const std::string& path8);
  bool Commit(FileService& files);

 private:
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

}  // namespace kestrel
