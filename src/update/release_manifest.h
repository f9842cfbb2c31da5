// The signed manifest of a release: what one Ed25519 signature binds when
// a release key is configured. It lies on the server beside update.dat, at
// release name + "/manifest.dat".
//
// The older update.dat.sig (release_signature.h) binds only the release
// name and update.dat, and update.dat holds MD5s: that lets an old release
// be replayed, leaves log.dat unsigned and holds files to a digest with
// practical collisions. The manifest adds a sequence number, an optional
// expiry, the digests of update.dat and log.dat and a strong digest of
// every file.
//
// Format: text lines, each ending in one LF (no CR anywhere), in this order:
//   kestrel-manifest 1                    the version tag
//   release NAME                          code page 936 bytes, as in list.dat
//   sequence N                            decimal, 0 to 2^64-1, no leading 0
//   expires T                             optional; Unix seconds, UTC
//   next-key HEX64                        optional; the public key of the
//                                         releases after this one
//   update.dat HEX64                      BLAKE2b-256 of update.dat's bytes
//   log.dat HEX64                         BLAKE2b-256 of log.dat's bytes
//   file HEX64 NAME                       one per file of [update], NAME as
//                                         update.dat's key (may hold spaces)
//   signature HEX128                      the last line
// HEX is lower-case hexadecimal. The signature is Ed25519 over the domain
// tag "KESTREL-RELEASE-MANIFEST-V1" and its NUL, followed by every byte of
// the file before "signature ". Any other line, order or spelling is
// malformed, and nothing of a manifest is looked at before its signature
// has verified.
//
// The strong digest is BLAKE2b-256 (libsodium's crypto_generichash with a
// 32-byte output and no key).
//
// Thread-safety: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/release_signature.h"

namespace kestrel {

inline constexpr char kManifestName[] = "manifest.dat";
inline constexpr char kManifestVersionTag[] = "kestrel-manifest 1";
// A manifest larger than this is refused without being read: about 50,000
// files with names of the longest kind.
inline constexpr size_t kMaxManifestBytes = 16u << 20;
inline constexpr size_t kStrongDigestBytes = 32;

struct ReleaseManifest {
  std::string Release;
  uint64_t Sequence = 0;
  std::optional<int64_t> Expires;  // Unix seconds
  std::optional<ReleasePublicKey> NextKey;
  std::string DescriptionDigest;  // 64 lower-case hex digits
  std::string ChangeLogDigest;
  std::map<std::string, std::string> Files;  // update.dat key -> digest
};

// BLAKE2b-256 as 64 lower-case hex digits.
std::string StrongDigestOf(std::string_view bytes);
// The same of a file's content, read in pieces; "" when it cannot be read.
std::string StrongDigestOfFile(const std::string& path8);

// The manifest's lines up to and without the signature line.
std::string ManifestBody(const ReleaseManifest& manifest);
// The whole file: the body and its signature line.
std::string SignManifest(const ReleaseSecretKey& key, const ReleaseManifest& manifest);

// Parses the body lines alone (no signature line), strictly.
bool ParseManifestBody(std::string_view body, ReleaseManifest& manifest);
// Splits off the signature line; false when the file does not end in one.
bool SplitManifest(std::string_view file, std::string_view& body, std::string_view& signature);
// True, filling `manifest`, only for a well-formed file whose signature is
// valid under `key`.
bool VerifyManifest(const ReleasePublicKey& key, std::string_view file, ReleaseManifest& manifest);

// Unix seconds from "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DD" (midnight UTC),
// and back to the first form.
bool ParseUtcTime(std::string_view text, int64_t& seconds);
std::string FormatUtcTime(int64_t seconds);

}  // namespace kestrel
