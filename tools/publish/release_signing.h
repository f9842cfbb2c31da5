// Signing a release as kestrel-publish release --sign lays it out: the
// signed manifest (NAME/manifest.dat) and, for updaters that predate it,
// the signature of update.dat (NAME/update.dat.sig), both made with the
// secret key that kestrel-publish keygen wrote.
// Thread-safety: no state; any thread.
#pragma once

#include <string>
#include <vector>

#include "update/release_manifest.h"

namespace kestrel::publish {

// The options of a signed release, as typed.
struct SigningOptions {
  std::string key_file;  // native path of the secret key; "" for unsigned
  std::string sequence;  // --sequence N
  std::string previous;  // --previous DIR: the previous release's folder
  std::string expires;   // --expires WHEN
  std::string next_key;  // --next-key HEX
};

// Checks that the options go together: the manifest's options need --sign,
// and --sign needs exactly one of --sequence and --previous.
bool CheckSigningOptions(const SigningOptions& o, std::string& error);

// Fills the manifest's own fields (sequence, expiry, next key) from the
// options; `now` is the current Unix time. False with `error` on a value
// that cannot be used.
bool ResolveManifestFields(const SigningOptions& o, int64_t now, ReleaseManifest& manifest,
                           std::string& error);

// What lies beside update.dat of a signed release.
struct SignedStatements {
  std::string manifest;   // manifest.dat
  std::string signature;  // update.dat.sig
};

// Signs `manifest` and the exact bytes of update.dat of release `name8`
// (code page 936) with the key in `key_file` (native path), and checks
// both as an updater will. False with `error` when the key file cannot be
// read or holds no valid secret key.
bool SignReleaseStatements(const std::string& key_file, const std::string& name8,
                           const std::string& description, const ReleaseManifest& manifest,
                           SignedStatements& out, std::string& error);

}  // namespace kestrel::publish
