// The check's decision on a fetched release when a release key is
// configured: is update.dat vouched for, and by which statement?
//
// Order: the signed manifest (release name + "/manifest.dat") is fetched
// first. When the server has one it alone decides: its signature under the
// configured key, the release name, a sequence no lower than the highest
// this host has installed (the same one again is allowed), the expiry plus
// kExpiryAllowanceSeconds for clocks that run behind or ahead, and the
// digest of update.dat's bytes. Without a manifest, the older
// update.dat.sig is accepted only while the host has never installed a
// release with a manifest (installed_release.h); after that it is refused,
// so the statement cannot be downgraded.
//
// Thread-safety: no state; called on the check thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update/release_manifest.h"
#include "update/release_signature.h"

namespace kestrel {

// A statement counts as expired only this long after its expiry time.
inline constexpr int64_t kExpiryAllowanceSeconds = 3600;

struct ReleaseCheck {
  std::string BaseDir;     // the key file's folder
  std::string TempDir;     // holds update.dat; the statements are fetched here
  std::string Release;     // the release name from list.dat
  std::string ReleaseUrl;  // server address + release name + "/"
  FetchFunction Fetch;
  int64_t Now = 0;  // Unix seconds
};

struct ReleaseVerdict {
  bool Accepted = false;
  // Why the release was refused (code page 936 text, one line).
  std::string Refusal;
  // The manifest that vouched for it; none with no key configured or when
  // the older signature did.
  std::optional<ReleaseManifest> Manifest;
};

// Run right after update.dat arrived in TempDir. With no key configured:
// accepted, nothing fetched. On a refusal update.dat and the fetched
// statements are removed from TempDir, so that nothing can act on them.
ReleaseVerdict CheckFetchedRelease(const ReleaseCheck& check);

// Holds a fetched log.dat to the manifest's digest; on a mismatch removes
// it and says why.
bool CheckChangeLog(const ReleaseManifest& manifest, const std::string& log_path,
                    std::string& refusal);

// The current time as the check uses it.
int64_t UnixTimeNow();

}  // namespace kestrel
