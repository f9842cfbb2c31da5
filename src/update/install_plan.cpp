#include "update/install_plan.h"

#include <algorithm>
#include <set>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/path_check.h"
#include "update/digest_text.h"

namespace kestrel {

namespace {

std::string Parent(const std::string& relative) {
  std::string folder = platform::ExtractFilePath(relative);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

// The folders a new file needs, parents first: missing ones are created,
// and a host file in the way is cleared first when the release itself
// deletes it (a file that becomes a folder).
void PlanFolders(const std::string& base_dir, const std::string& relative,
                 const std::set<std::string>& deleted, InstallPlan& plan) {
  std::vector<std::string> chain;
  for (std::string folder = Parent(relative); !folder.empty(); folder = Parent(folder)) {
    chain.push_back(folder);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string path = base_dir + *it;
    if (platform::DirectoryExists(path)) continue;
    const bool cleared = std::find(plan.Clear.begin(), plan.Clear.end(), *it) != plan.Clear.end();
    if (!cleared && platform::FileExists(path) && deleted.count(*it) > 0) plan.Clear.push_back(*it);
    if (std::find(plan.Folders.begin(), plan.Folders.end(), *it) == plan.Folders.end()) {
      plan.Folders.push_back(*it);
    }
  }
}

}  // namespace

InstallPlan BuildInstallPlan(const std::string& description, const std::string& base_dir,
                             const std::string& staging, const std::string& release) {
  const platform::TIniFile ini(description);
  InstallPlan plan;
  plan.Release = release;
  plan.Delete = SafeInstallKeys(ini, "delete");
  plan.Runset = SafeInstallValues(ini, "runset");
  plan.Run = SafeInstallValues(ini, "run");
  const std::string verfile = ini.ReadString("verfile", "file", "");
  if (IsSafeRelativePath(verfile) && !IsInUpdaterFolder(verfile)) plan.VersionFile = verfile;
  std::set<std::string> programs(plan.Runset.begin(), plan.Runset.end());
  programs.insert(plan.Run.begin(), plan.Run.end());
  const std::vector<std::string> exec_keys = SafeInstallKeys(ini, "exec");
  const std::set<std::string> exec_listed(exec_keys.begin(), exec_keys.end());
  const std::set<std::string> deleted(plan.Delete.begin(), plan.Delete.end());
  for (const std::string& key : SafeInstallKeys(ini, "update")) {
    if (!platform::FileExists(staging + key)) continue;
    const std::string digest = NormaliseDigest(ini.ReadString("update", key, ""));
    const bool had_old = platform::FileExists(base_dir + key);
    // Without an [exec] section a replaced file keeps its bits and only a
    // new program is made executable; a file in [exec] always ends so.
    const bool exec = exec_listed.count(key) > 0 || (!had_old && programs.count(key) > 0);
    PlannedFile file{key, IsWellFormedDigest(digest) ? digest : "", had_old, exec};
    PlanFolders(base_dir, key, deleted, plan);
    plan.Place.push_back(std::move(file));
  }
  return plan;
}

// The description comes from the server: a relative path that could name
// something outside the host folder once joined to it is skipped, so that
// nothing outside is copied, deleted, run or written; so is one inside the
// updater's own temporary folder.
std::vector<std::string> SafeInstallKeys(const platform::TIniFile& ini, std::string_view section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  std::erase_if(keys, [](const std::string& key) {
    return !IsSafeRelativePath(key) || IsInUpdaterFolder(key);
  });
  return keys;
}

// The programs of "runset" or "run": the values, in file order. An empty
// value would name the host folder itself and goes with the unsafe ones.
std::vector<std::string> SafeInstallValues(const platform::TIniFile& ini,
                                           std::string_view section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  std::vector<std::string> values;
  for (const std::string& key : keys) {
    std::string value = ini.ReadString(section, key, "");
    if (IsSafeRelativePath(value)) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace kestrel
