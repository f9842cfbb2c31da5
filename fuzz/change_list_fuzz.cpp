// Fuzzes the change list over an arbitrary update.dat, against a small host
// folder that holds a few real files. Whatever the description says, every
// entry the download would act on names a path strictly inside the host
// folder and the staging folder, and every entry field is terminated.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/path_check.h"
#include "update/Unit_update.h"

using namespace kestrel;

namespace {

using kestrel::fuzz::Check;
using kestrel::fuzz::CheckInside;

struct Host {
  std::string base8;
  std::unique_ptr<TUpdate> engine;
  Host() {
    char tmpl[] = "/tmp/kestrel-fuzz-host-XXXXXX";
    Check(mkdtemp(tmpl) != nullptr);
    Check(platform::FromNativePath(std::string(tmpl) + "/", base8));
    Check(platform::WriteWholeFile(base8 + "app.exe", "binary"));
    Check(platform::ForceDirectories(base8 + "data\\maps\\"));
    Check(platform::WriteWholeFile(base8 + "data\\maps\\a.bin", "map"));
    Check(platform::WriteWholeFile(base8 + "empty.txt", ""));
    engine = std::make_unique<TUpdate>(nullptr, base8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static Host host;
  const std::string temp8 = host.engine->GetTempDir();
  Check(platform::WriteWholeFile(temp8 + "update.dat",
                                 std::string(reinterpret_cast<const char*>(data), size)));
  platform::TIniFile ini(temp8 + "update.dat");
  std::vector<std::string> keys;
  ini.ReadSection("update", keys);
  // The list is appended to: rebuild it on a fresh engine state each time.
  TUpdate engine(nullptr, host.base8);
  engine.BuildChangeList(keys, ini);

  for (const ChangeItem& item : engine.GetChangeList()) {
    const ChangeEntry& entry = *item.second;
    Check(std::memchr(entry.Name, '\0', sizeof entry.Name) != nullptr);
    Check(std::memchr(entry.Digest, '\0', sizeof entry.Digest) != nullptr);
    if (entry.Name[0] == '\0') continue;  // refused: the download skips it
    const std::string name = entry.Name;
    Check(name == item.first && IsSafeRelativePath(name));
    CheckInside(host.base8, name);
    CheckInside(temp8 + "update\\", name);
  }
  // Never touched: the host's own files.
  std::string content;
  Check(platform::ReadWholeFile(host.base8 + "app.exe", content) && content == "binary");
  return 0;
}
