// Release keys and the older signed statement: an Ed25519 detached
// signature (libsodium) over a release's name and the exact bytes of its
// update.dat, at release name + "/update.dat.sig".
//
// It binds neither a sequence nor the change log, and the files only
// through update.dat's MD5s; the signed manifest (release_manifest.h)
// replaces it, and the check accepts this statement only until a host has
// installed a release with a manifest (release_check.h).
//
// Signed message (bytes):
//   "KESTREL-RELEASE-SIGNATURE-V1" 0x00
//   u64 little-endian byte length of the release name, the name (code page
//   936 bytes as in list.dat)
//   u64 little-endian byte length of update.dat, its bytes
// Signature file, on the server at release name + "/update.dat.sig": 128
// hexadecimal digits (the 64-byte signature, either letter case), optionally
// followed by white space (the publisher writes one newline). Anything else
// is malformed.
// Public key: 64 hexadecimal digits (32 bytes), optionally surrounded by
// white space; from the deployment key file BaseDir + "kestrel.pub" when
// that exists, otherwise from the build setting KESTREL_RELEASE_PUBKEY.
// Secret key file: 128 hexadecimal digits (libsodium's 64-byte secret key,
// seed then public key) and a newline, mode 0600.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr size_t kReleasePublicKeyBytes = 32;
inline constexpr size_t kReleaseSecretKeyBytes = 64;
inline constexpr size_t kReleaseSignatureBytes = 64;
using ReleasePublicKey = std::array<unsigned char, kReleasePublicKeyBytes>;
using ReleaseSecretKey = std::array<unsigned char, kReleaseSecretKeyBytes>;

// Deployment key file, beside the updater (written only by the installer).
inline constexpr char kReleaseKeyFileName[] = "kestrel.pub";
// Appended to server address + release name, and to the temp folder.
inline constexpr char kReleaseSignatureName[] = "update.dat.sig";
// A signature file larger than this is malformed without being read.
inline constexpr size_t kMaxSignatureFileBytes = 4096;

std::string ReleaseSignedMessage(std::string_view release_name, std::string_view description);

// Exactly `size` bytes as 2 * `size` hex digits, white space allowed around.
bool ParseHexBytes(std::string_view text, unsigned char* out, size_t size);
std::string HexOf(const unsigned char* data, size_t size);  // lowercase

bool ParseReleasePublicKey(std::string_view text, ReleasePublicKey& key);
// Also checks that the public half matches the seed.
bool ParseReleaseSecretKey(std::string_view text, ReleaseSecretKey& key);
bool GenerateReleaseKeys(ReleasePublicKey& public_key, ReleaseSecretKey& secret_key);
void PublicKeyOf(const ReleaseSecretKey& secret_key, ReleasePublicKey& public_key);

// The signature file's content: 128 hex digits and a newline.
std::string SignRelease(const ReleaseSecretKey& key, std::string_view release_name,
                        std::string_view description);
// True only for a well-formed signature file whose signature is valid for
// this name and these bytes under `key`.
bool VerifyRelease(const ReleasePublicKey& key, std::string_view release_name,
                   std::string_view description, std::string_view signature_file);

// Which key releases must be signed with.
struct ReleaseKeySetting {
  enum class State {
    kNone,    // no key configured: releases are accepted unsigned
    kKey,     // `key` is required
    kBroken,  // a key is configured but unreadable: every release is refused
  };
  State state = State::kNone;
  ReleasePublicKey key{};
};

// The key file in `base_dir` (8-bit folder path with trailing backslash)
// when it exists, else `build_key_hex` (empty: none). A key file that exists
// but does not hold a key is kBroken, never kNone: a damaged installation
// must not switch the check off.
ReleaseKeySetting LoadReleaseKeySetting(const std::string& base_dir,
                                        std::string_view build_key_hex);
// The same with the key this updater was built with.
ReleaseKeySetting LoadReleaseKeySetting(const std::string& base_dir);

// Fetches (url, local path) -> success, as TUpdate::DownloadToFile.
using FetchFunction = std::function<bool(const std::string&, const std::string&)>;

}  // namespace kestrel
