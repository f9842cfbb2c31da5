// What this host has installed of releases with a signed manifest, and the
// key the releases after it are signed with.
//
// TempDir + "installed.dat" holds the highest sequence number installed:
//   kestrel-installed 1\n
//   sequence N\n
// Its existence also means that the host has installed a release with a
// signed manifest: from then on a release with only update.dat.sig is
// refused, so a server cannot fall back to the weaker statement. A file
// there that does not read exactly so is damaged, and every signed release
// is refused rather than the record being taken as absent.
//
// Both it and a rotated key file (BaseDir + "kestrel.pub") change only at
// the end of an install that put every file in place, each by a temporary
// file that is flushed and then renamed over the old one, so a crash leaves
// either the old or the new content.
//
// Thread-safety: no state; called on the check and install threads, which
// never run at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/release_manifest.h"

namespace kestrel {

inline constexpr char kInstalledReleaseName[] = "installed.dat";

struct InstalledRelease {
  enum class State {
    kNone,      // no release with a signed manifest installed yet
    kRecorded,  // `Sequence` is the highest installed
    kDamaged,   // the record exists but does not read: refuse every release
  };
  State state = State::kNone;
  uint64_t Sequence = 0;
};

InstalledRelease LoadInstalledRelease(const std::string& temp_dir);
std::string InstalledReleaseText(uint64_t sequence);

// Writes `content` to `path8` + ".new", flushes it to stable storage and
// renames it over `path8`. False, with `path8` as it was, on any failure.
bool ReplaceFileAtomically(const std::string& path8, const std::string& content);

// A file the end of an install writes.
struct InstalledReleaseFile {
  std::string Path;  // relative to the host folder
  std::string Content;
};

// What installing the release of `manifest` writes: the record with the
// manifest's sequence (never lowering the one in `temp_dir`) and, when it
// names the next key, the key file.
std::vector<InstalledReleaseFile> InstalledReleaseFiles(const std::string& temp_dir,
                                                        const ReleaseManifest& manifest);

// Run at the end of an install that put every file in place: writes those
// files into `base_dir`. False when one cannot be written.
bool RecordInstalledRelease(const std::string& base_dir, const std::string& temp_dir,
                            const ReleaseManifest& manifest);

}  // namespace kestrel
