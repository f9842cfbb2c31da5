// The install thread: closes the host's programs, copies the staged files
// into place, deletes what the release retires, runs the release's programs
// and records its name in the host's version file, telling the window
// before each step. Every path ends with kInstallOver.
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "platform/ini_file.h"
#include "support/Md5.h"
#include "support/path_check.h"
#include "update/Unit_update.h"
#include "update/install_copy.h"
#include "update/installed_release.h"
#include "update/release_manifest.h"

namespace kestrel {

namespace {

constexpr char kDebugPrivilege[] = "SeDebugPrivilege";

// The description comes from the server: a relative path that could name
// something outside the host folder once joined to it is skipped, so that
// nothing outside is copied, deleted, run or written.
std::vector<std::string> SafeKeys(const platform::TIniFile& ini, std::string_view section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  std::erase_if(keys, [](const std::string& key) { return !IsSafeRelativePath(key); });
  return keys;
}

// The programs of "runset" or "run": the values, in file order. An empty
// value would name the host folder itself and goes with the unsafe ones.
std::vector<std::string> SafeValues(const platform::TIniFile& ini, std::string_view section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  std::vector<std::string> values;
  for (const std::string& key : keys) {
    std::string value = ini.ReadString(section, key, "");
    if (IsSafeRelativePath(value)) values.push_back(std::move(value));
  }
  return values;
}

void CloseStep(const std::string& description) {
  SetPrivilege(kDebugPrivilege, true);
  platform::TIniFile ini(description);
  std::vector<std::string> keys;
  ini.ReadSection("close", keys);
  platform::THashedStringList names;
  for (const std::string& key : keys) {
    if (IsSafeFileName(key)) names.Add(key);
  }
  if (names.Count() > 0) TerminateProcessesByName(names);
  SetPrivilege(kDebugPrivilege, false);
}

// True when every staged file is in place (or nothing was staged).
bool CopyStep(const std::string& description, const std::string& temp_dir,
              const std::string& base_dir) {
  platform::TIniFile ini(description);
  StagedCopy copy{
      temp_dir + "update\\", base_dir, temp_dir + "backup\\", SafeKeys(ini, "update"), {}};
  for (const char* section : {"runset", "run"}) {
    for (const std::string& value : SafeValues(ini, section)) copy.Programs.insert(value);
  }
  const bool copied = CopyStagedFiles(copy);
  if (platform::DirectoryExists(temp_dir + "update")) ShellDeletePath(temp_dir + "update", nullptr);
  return copied;
}

void DeleteStep(const std::string& description, const std::string& base_dir) {
  platform::TIniFile ini(description);
  for (const std::string& key : SafeKeys(ini, "delete")) {
    const std::string path = base_dir + key;
    if (platform::FileExists(path)) platform::RemoveFile(path);
  }
}

void RunStep(const std::string& description, const std::string& base_dir) {
  platform::TIniFile ini(description);
  for (const std::string& value : SafeValues(ini, "runset")) {
    if (platform::FileExists(base_dir + value)) RunProgram(base_dir + value, true);
  }
  for (const std::string& value : SafeValues(ini, "run")) {
    if (platform::FileExists(base_dir + value)) RunProgram(base_dir + value, false);
  }
}

void VersionStep(const std::string& description, const std::string& base_dir,
                 const std::string& release) {
  const std::string file = platform::TIniFile(description).ReadString("verfile", "file", "");
  // The version file belongs to the host: it is never created here.
  if (!IsSafeRelativePath(file) || !platform::FileExists(base_dir + file)) return;
  platform::TIniFile version(base_dir + file);
  // A file that cannot be written keeps its old version; the install still
  // ends as usual.
  version.WriteString("app", "ver", release);
}

}  // namespace

void TUpdate::InstallThreadBody() {
  const std::string description = TempDir + "update.dat";
  SendCode(NotifyCode::kClosingPrograms);
  CloseStep(description);
  SendCode(NotifyCode::kCopyingFiles);
  const bool copied = CopyStep(description, TempDir, BaseDir);
  SendCode(NotifyCode::kDeletingFiles);
  // After a failed copy the host holds its old files again: retiring files
  // or recording the new version would leave it broken or mislabelled.
  if (copied) DeleteStep(description, BaseDir);
  SendCode(NotifyCode::kStartingPrograms);
  // Run either way: after a failed copy this restarts the old host.
  RunStep(description, BaseDir);
  if (copied) VersionStep(description, BaseDir, ListValue);
  // Last, once the release is in place: from now on this host refuses
  // older releases, and a rotated key signs the next ones.
  if (copied && Statement) RecordInstalledRelease(BaseDir, TempDir, *Statement);
  PostCode(NotifyCode::kInstallOver, InstallOverParam(copied));
}

}  // namespace kestrel
