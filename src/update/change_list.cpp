// TUpdate::BuildChangeList: which files of section "update" are missing
// under BaseDir or differ from the release by their MD5 digest.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/processors.h"
#include "support/Md5.h"
#include "support/path_check.h"
#include "update/Unit_update.h"
#include "update/digest_text.h"
#include "update/shown_text.h"

namespace kestrel {

namespace {

constexpr size_t kFieldText = sizeof(ChangeEntry::Name) - 1;  // 259 bytes and the zero

// One key of section "update" and what the disk says about it.
struct KeyCheck {
  std::string LocalPath;
  std::string Expected;  // normalised
  // The key stays inside BaseDir and both texts fit their entry fields. A
  // key that does not is never looked up on disk: it is listed with an
  // all-zero entry, which the download loop refuses at its turn.
  bool Acceptable = false;
  bool Current = false;
};

void CheckOne(KeyCheck& check) {
  if (!check.Acceptable) return;
  check.Current = platform::FileExists(check.LocalPath) &&
                  SameDigest(Md5OfFile(check.LocalPath), check.Expected);
}

// Hashing is the whole cost, and files are independent: a few workers take
// the next unchecked key until none is left. Each result is stored at its
// key's own index, so the order of the list never depends on which worker
// finished first.
void CheckAll(std::vector<KeyCheck>& checks) {
  std::atomic<size_t> next{0};
  auto work = [&checks, &next] {
    for (size_t i = next.fetch_add(1); i < checks.size(); i = next.fetch_add(1)) {
      CheckOne(checks[i]);
    }
  };
  size_t threads = std::min<size_t>(platform::UsableProcessorCount(), checks.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread checks whatever is left
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

std::unique_ptr<ChangeEntry> MakeEntry(const std::string& key, const KeyCheck& check) {
  auto entry = std::make_unique<ChangeEntry>();  // value-initialised: zero-filled
  if (check.Acceptable) {
    std::memcpy(entry->Name, key.data(), key.size());
    std::memcpy(entry->Digest, check.Expected.data(), check.Expected.size());
  }
  return entry;
}

}  // namespace

std::string RefusedKeyProblem(const std::string& key) {
  const std::string name = "\"" + ShownText(key) + "\"";
  if (!IsSafeRelativePath(key, kFieldText)) {
    return "the release names an unsafe file " + name +
           " (a name that could reach outside the host folder, or not a valid name)";
  }
  if (IsInUpdaterFolder(key)) {
    return "the release names a file in the updater's own folder " + name;
  }
  return "the release gives " + name + " a digest that is too long";
}

void TUpdate::BuildChangeList(const std::vector<std::string>& keys, const platform::TIniFile& ini) {
  std::vector<KeyCheck> checks(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    KeyCheck& check = checks[i];
    check.LocalPath = BaseDir + keys[i];
    check.Expected = NormaliseDigest(ini.ReadString("update", keys[i], ""));
    // A key inside the updater's own folder would overwrite list.dat, the
    // journal or the backup: refused like a key that leaves the host folder.
    check.Acceptable = IsSafeRelativePath(keys[i], kFieldText) && !IsInUpdaterFolder(keys[i]) &&
                       check.Expected.size() <= kFieldText;
  }
  CheckAll(checks);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!checks[i].Current) ChangeList.emplace_back(keys[i], MakeEntry(keys[i], checks[i]));
  }
}

}  // namespace kestrel
