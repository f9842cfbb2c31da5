// Copying an update's staged files into the host folder as one unit:
// afterwards either every staged file is in place, or the host folder holds
// exactly the files it held before.
// Thread-safety: no shared state; one copy at a time per host folder.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kestrel {

struct StagedCopy {
  std::string StagingDir;          // the staged files, ending in a backslash
  std::string BaseDir;             // the host folder, ending in a backslash
  std::string BackupDir;           // scratch for replaced files, ending in a backslash
  std::vector<std::string> Paths;  // relative paths, already checked to stay inside
  std::set<std::string> Programs;  // relative paths that the install will run
};

// Each path's folder under BaseDir is created; a path with no staged file
// leaves its host file alone. A replaced file keeps its permission bits; a
// new file that is a program is made executable. Every file is renamed
// into place, moved from the staging folder or, where that cannot be done,
// copied to a temporary name beside its target first; a target in use
// that cannot be replaced is renamed aside into the backup folder. When any
// file cannot be placed, every file placed so far is put back from the
// backup (new ones removed) and the result is false. The backup is removed
// afterwards, unless putting a file back failed; what is still in use
// stays there until a later copy's start removes it.
bool CopyStagedFiles(const StagedCopy& copy);

}  // namespace kestrel
