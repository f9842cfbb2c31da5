// What an install will do, read once from the release's description and
// the disk, then kept in the journal so that a recovery needs nothing
// else. Only staged files are placed (only changed files are staged).
// Thread-safety: pure functions over the disk as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "update/install_journal.h"

namespace kestrel {

// `staging`: the staging folder, ending in a backslash.
InstallPlan BuildInstallPlan(const std::string& description, const std::string& base_dir,
                             const std::string& staging, const std::string& release);

// The keys of a section that the install acts on: safe relative paths
// (nothing outside the host folder) outside the updater's own temporary
// folder.
std::vector<std::string> SafeInstallKeys(const platform::TIniFile& ini, std::string_view section);
// The values of "runset" or "run": safe relative paths, in file order.
std::vector<std::string> SafeInstallValues(const platform::TIniFile& ini, std::string_view section);

}  // namespace kestrel
