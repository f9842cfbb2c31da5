/*
 * Checks the signing options of a release, turns them into manifest fields and signs the result.
 * The calls belong in that order: CheckSigningOptions makes sure that a signed release has exactly
 * one source for its sequence number, ResolveManifestFields relies on this, and
 * SignReleaseStatements takes the manifest once the caller has added the digests. The secret key
 * is read only in that last step, so a mistake in the options is reported before the key file is
 * opened.
 */
#include "publish/release_signing.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "update/release_signature.h"

namespace kestrel::publish {

namespace {

bool ParseCount(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The loop above has refused signs and blanks; from_chars adds the overflow test, so
  // 18446744073709551615 passes and one more fails.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The sequence of the manifest in the previous release's folder, plus one.
bool NextSequence(const std::string& previous, uint64_t& sequence, std::string& error) {
  std::ifstream in(previous + "/" + kManifestName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string_view body, signature;
  ReleaseManifest before;
  // The string that text.str() returns lives only to the end of this condition, and body and
  // signature are mere views. The split and the parse therefore have to stay in one expression,
  // and neither view may be used after it.
  if (!in || !SplitManifest(text.str(), body, signature) || !ParseManifestBody(body, before)) {
    error = "--previous " + previous + ": holds no " + kManifestName + " that can be read";
    return false;
  }
  if (before.Sequence == UINT64_MAX) {
    error = "--previous " + previous + ": its sequence is the highest there is";
    return false;
  }
  sequence = before.Sequence + 1;
  return true;
}

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SSZ" or "Nd" (N days from now).
bool ParseExpiry(const std::string& text, int64_t now, int64_t& expires, std::string& error) {
  uint64_t days = 0;
  // For 30d the result is now plus 30 * 86400 = 2592000 seconds. The upper bound keeps the product
  // far below the int64_t limit; 0d and 100000d miss the range and go on to ParseUtcTime.
  if (text.size() > 1 && text.back() == 'd' && ParseCount(text.substr(0, text.size() - 1), days) &&
      days > 0 && days < 100000) {
    expires = now + static_cast<int64_t>(days) * 86400;
    return true;
  }
  if (!ParseUtcTime(text, expires)) {
    error =
        "--expires " + text + ": not YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ or a number of days (30d)";
    return false;
  }
  if (expires <= now) {
    error = "--expires " + text + ": lies in the past";
    return false;
  }
  return true;
}

bool LoadSecretKey(const std::string& key_file, ReleaseSecretKey& key, std::string& error) {
  std::string path8, text;
  if (!platform::FromNativePath(key_file, path8) || !platform::ReadWholeFile(path8, text)) {
    error = "--sign " + key_file + ": cannot be read";
    return false;
  }
  bool parsed = ParseReleaseSecretKey(text, key);
  text.assign(text.size(), '0');
  if (!parsed)
    error = "--sign " + key_file + ": not a secret key written by kestrel-publish keygen";
  return parsed;
}

}  // namespace

bool CheckSigningOptions(const SigningOptions& o, std::string& error) {
  const bool manifest_option =
      !o.sequence.empty() || !o.previous.empty() || !o.expires.empty() || !o.next_key.empty();
  if (o.key_file.empty()) {
    if (manifest_option) error = "--sequence, --previous, --expires and --next-key need --sign";
    return !manifest_option;
  }
  // Equal means that both are given or both are missing, and either case is refused.
  if (o.sequence.empty() == o.previous.empty()) {
    error = "--sign needs --sequence N or --previous DIR (one of them)";
    return false;
  }
  return true;
}

// A field whose option is empty keeps the value it had in manifest. The digests are not set here.
bool ResolveManifestFields(const SigningOptions& o, int64_t now, ReleaseManifest& manifest,
                           std::string& error) {
  if (!o.sequence.empty() && !ParseCount(o.sequence, manifest.Sequence)) {
    error = "--sequence " + o.sequence + ": not a whole number from 0 to 2^64-1";
    return false;
  }
  if (!o.previous.empty() && !NextSequence(o.previous, manifest.Sequence, error)) return false;
  if (!o.expires.empty()) {
    int64_t expires = 0;
    if (!ParseExpiry(o.expires, now, expires, error)) return false;
    manifest.Expires = expires;
  }
  if (!o.next_key.empty()) {
    ReleasePublicKey key;
    if (!ParseReleasePublicKey(o.next_key, key)) {
      error = "--next-key: not a public key (64 hexadecimal digits, as keygen prints)";
      return false;
    }
    manifest.NextKey = key;
  }
  return true;
}

bool SignReleaseStatements(const std::string& key_file, const std::string& name8,
                           const std::string& description, const ReleaseManifest& manifest,
                           SignedStatements& out, std::string& error) {
  ReleaseSecretKey key;
  if (!LoadSecretKey(key_file, key, error)) return false;
  ReleasePublicKey public_key;
  PublicKeyOf(key, public_key);
  out.signature = SignRelease(key, name8, description);
  out.manifest = SignManifest(key, manifest);
  // The key is all zero from here on, so the public key and both statements have to be made before
  // this line.
  key.fill(0);
  // Checked as an updater will check them, so a release never goes out
  // with a statement that no updater accepts.
  ReleaseManifest read;
  if (!VerifyRelease(public_key, name8, description, out.signature) ||
      !VerifyManifest(public_key, out.manifest, read)) {
    error = "--sign " + key_file + ": the signature does not verify";
    return false;
  }
  return true;
}

}  // namespace kestrel::publish
