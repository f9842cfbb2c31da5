#include "update/install_copy.h"

#include <cstdint>

#include "platform/files.h"

namespace kestrel {

namespace {

// A copy is made beside the target, so that the rename into place stays on
// one file system and is atomic: a reader sees the old file or the new one,
// never half.
constexpr char kNewSuffix[] = ".kestrel-new";
// A replaced file that was in use, renamed aside beside its backup.
constexpr char kInUseSuffix[] = ".in-use";

struct Placement {
  std::string Source;
  std::string Target;
  std::string Backup;  // empty: there was no file to replace
  bool Program = false;
};

// Execute permission wherever read permission is granted.
uint32_t ExecutableMode(uint32_t mode) { return mode | ((mode & 0444) >> 2); }

// The new content is renamed over the target and never written into it, so
// a second name for the old file keeps its data intact at no copying cost.
// Where the file system gives no second name, the data are copied.
bool BackUp(const Placement& p) {
  if (!platform::ForceDirectories(platform::ExtractFilePath(p.Backup))) return false;
  if (platform::HardLinkFile(p.Target, p.Backup)) return true;
  uint32_t mode = 0;
  return platform::GetFileMode(p.Target, mode) && platform::CopyRegularFile(p.Target, p.Backup) &&
         platform::SetFileMode(p.Backup, mode);
}

// The permission bits a placed file gets: those of the file it replaces, or
// execute permission for a new program.
bool ApplyMode(const Placement& p, const std::string& file) {
  uint32_t mode = 0;
  if (!p.Backup.empty())
    return platform::GetFileMode(p.Target, mode) && platform::SetFileMode(file, mode);
  if (p.Program)
    return platform::GetFileMode(file, mode) && platform::SetFileMode(file, ExecutableMode(mode));
  return true;
}

// Renames `from` over the target. A target in use (a running program on
// Windows) cannot be replaced or deleted, only renamed: it is renamed aside
// into the backup folder, which lies on the same volume, and the new file
// takes its name. The old copy goes with the backup folder once nothing
// holds it any more, at the latest at the next install's start.
bool MoveInto(const Placement& p, const std::string& from) {
  if (platform::RenameFile(from, p.Target)) return true;
  if (p.Backup.empty()) return false;
  const std::string aside = p.Backup + kInUseSuffix;
  if (!platform::RenameFile(p.Target, aside)) return false;
  if (platform::RenameFile(from, p.Target)) return true;
  platform::RenameFile(aside, p.Target);
  return false;
}

// The staging folder lies inside the host folder, so a staged file can
// normally be moved into place: one atomic rename, no data copied, and the
// staging folder is removed afterwards anyway. Where it cannot (another
// file system), the file is copied beside the target and renamed from there.
bool Place(const Placement& p) {
  if (ApplyMode(p, p.Source) && MoveInto(p, p.Source)) return true;
  const std::string temp = p.Target + kNewSuffix;
  bool ok = platform::CopyRegularFile(p.Source, temp) && ApplyMode(p, temp) && MoveInto(p, temp);
  if (!ok) platform::RemoveFile(temp);
  return ok;
}

bool Restore(const Placement& p) {
  if (p.Backup.empty()) return platform::RemoveFile(p.Target);
  if (platform::RenameFile(p.Backup, p.Target)) return true;
  uint32_t mode = 0;
  return platform::GetFileMode(p.Backup, mode) && platform::CopyRegularFile(p.Backup, p.Target) &&
         platform::SetFileMode(p.Target, mode);
}

std::vector<Placement> Plan(const StagedCopy& copy) {
  std::vector<Placement> plan;
  for (const std::string& path : copy.Paths) {
    Placement p{copy.StagingDir + path, copy.BaseDir + path, "", copy.Programs.count(path) > 0};
    // The folder is made even when nothing is staged for it.
    const std::string folder = platform::ExtractFilePath(p.Target);
    if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);
    // Only changed files are staged: with no staged copy the host file stays.
    if (!platform::FileExists(p.Source)) continue;
    if (platform::FileExists(p.Target)) p.Backup = copy.BackupDir + path;
    plan.push_back(std::move(p));
  }
  return plan;
}

}  // namespace

bool CopyStagedFiles(const StagedCopy& copy) {
  // A backup left by a run that never finished describes an older state.
  platform::RemoveTree(copy.BackupDir);
  const std::vector<Placement> plan = Plan(copy);
  bool ok = true;
  for (const Placement& p : plan) {
    if (!p.Backup.empty() && !BackUp(p)) {
      ok = false;
      break;
    }
  }
  size_t placed = 0;
  while (ok && placed < plan.size()) {
    if (Place(plan[placed])) {
      ++placed;
    } else {
      ok = false;
    }
  }
  bool restored = true;
  for (size_t i = ok ? 0 : placed; i > 0; --i) restored = Restore(plan[i - 1]) && restored;
  // Kept when a file could not be put back: it is then the only copy.
  if (restored) platform::RemoveTree(copy.BackupDir);
  return ok;
}

}  // namespace kestrel
