// Fuzzes the install's handling of an arbitrary update.dat: every path the
// install would copy, delete, run or stamp, after its own filters, stays
// inside the host folder; and the journaled placement, run for real in a
// sandbox, either places every staged file or rolls back to the host's
// files as they were, and never writes beside the host folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/path_check.h"
#include "update/install_journal.h"
#include "update/install_plan.h"
#include "update/install_transaction.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxStaged = 8;  // files written per input, to stay fast

using kestrel::fuzz::Check;
using kestrel::fuzz::CheckInside;

// The filters of the install thread: keys of "update" and "delete", the
// values of "runset" and "run" and of "verfile"/"file" must be safe
// relative paths; the keys of "close" bare file names.
void CheckInstallPaths(const platform::TIniFile& ini, const std::string& base8) {
  for (const char* section : {"update", "delete"}) {
    std::vector<std::string> keys;
    ini.ReadSection(section, keys);
    for (const std::string& key : keys) {
      if (IsSafeRelativePath(key)) CheckInside(base8, key);
    }
  }
  for (const char* section : {"runset", "run"}) {
    std::vector<std::string> keys;
    ini.ReadSection(section, keys);
    for (const std::string& key : keys) {
      std::string value = ini.ReadString(section, key, "");
      if (IsSafeRelativePath(value)) CheckInside(base8, value);
    }
  }
  std::string file = ini.ReadString("verfile", "file", "");
  if (IsSafeRelativePath(file)) CheckInside(base8, file);
  std::vector<std::string> close;
  ini.ReadSection("close", close);
  for (const std::string& name : close) {
    std::string native;
    if (IsSafeFileName(name))
      Check(platform::ToNativePath(name, native) && native.find('/') == std::string::npos);
  }
}

// Regular files under `root` (native), by relative native path.
std::map<std::string, std::string> FilesUnder(const std::string& root, const char* skip) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (rel.rfind(skip, 0) == 0 || !it->is_regular_file()) continue;
    std::string path8, content;
    Check(platform::FromNativePath(it->path().string(), path8));
    Check(platform::ReadWholeFile(path8, content));
    files[rel] = content;
  }
  return files;
}

struct Sandbox {
  std::string jail, host, host8, temp8;
  Sandbox() {
    char tmpl[] = "/tmp/kestrel-fuzz-install-XXXXXX";
    Check(mkdtemp(tmpl) != nullptr);
    jail = std::string(tmpl) + "/";
    host = jail + "host/";
    fs::create_directories(jail + "outside");
    Check(platform::FromNativePath(host, host8));
    temp8 = host8 + "UpdateTemp\\";
  }
  void Reset() {
    std::error_code ec;
    fs::remove_all(host, ec);
    Check(platform::ForceDirectories(temp8 + "update\\"));
    Check(platform::WriteWholeFile(host8 + "app.exe", "old program"));
  }
};

void CheckStagedCopy(Sandbox& box, const platform::TIniFile& ini, const std::string& description) {
  box.Reset();
  // The plan reads update.dat from the disk, and the reset removed it.
  Check(platform::WriteWholeFile(box.temp8 + "update.dat", description));
  std::vector<std::string> keys;
  ini.ReadSection("update", keys);
  std::erase_if(keys, [](const std::string& k) { return !IsSafeRelativePath(k); });
  if (keys.size() > kMaxStaged) keys.resize(kMaxStaged);
  std::map<std::string, std::string> staged;  // key -> content
  for (const std::string& key : keys) {
    const std::string path = box.temp8 + "update\\" + key;
    platform::ForceDirectories(platform::ExtractFilePath(path));
    if (platform::WriteWholeFile(path, "staged " + key)) staged[key] = "staged " + key;
  }
  const auto before = FilesUnder(box.host, "UpdateTemp");
  InstallJournal journal(DefaultFileService(), box.temp8);
  Check(journal.Create(
      BuildInstallPlan(box.temp8 + "update.dat", box.host8, box.temp8 + "update\\", "fuzz")));
  InstallTransaction transaction(DefaultFileService(), journal, box.host8, box.temp8);
  const bool copied = transaction.PlaceFiles();
  if (!copied) Check(transaction.RollBack());
  Check(transaction.Discard(copied));
  const auto after = FilesUnder(box.host, "UpdateTemp");
  if (copied) {
    for (const auto& [key, content] : staged) {
      std::string got;
      Check(platform::ReadWholeFile(box.host8 + key, got) && got == content);
    }
  } else {
    Check(after == before);
  }
  // Nothing beside the host folder.
  std::error_code ec;
  size_t entries = 0;
  for (auto it = fs::directory_iterator(box.jail, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++entries;
  Check(entries == 2 && fs::is_empty(box.jail + "outside"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static Sandbox box;
  box.Reset();
  const std::string description(reinterpret_cast<const char*>(data), size);
  Check(platform::WriteWholeFile(box.temp8 + "update.dat", description));
  platform::TIniFile ini(box.temp8 + "update.dat");
  CheckInstallPaths(ini, box.host8);
  CheckStagedCopy(box, ini, description);
  return 0;
}
