#include "publish/release_signing.h"

#include "platform/files.h"
#include "update/release_signature.h"

namespace kestrel::publish {

bool SignReleaseDescription(const std::string& key_file, const std::string& name8,
                            const std::string& description, std::string& signature,
                            std::string& error) {
  std::string path8, text;
  if (!platform::FromNativePath(key_file, path8) || !platform::ReadWholeFile(path8, text)) {
    error = "--sign " + key_file + ": cannot be read";
    return false;
  }
  ReleaseSecretKey key;
  bool parsed = ParseReleaseSecretKey(text, key);
  text.assign(text.size(), '0');
  if (!parsed) {
    error = "--sign " + key_file + ": not a secret key written by kestrel-publish keygen";
    return false;
  }
  ReleasePublicKey public_key;
  PublicKeyOf(key, public_key);
  signature = SignRelease(key, name8, description);
  key.fill(0);
  // Checked as an updater will check it, so a release never goes out with
  // a signature that no updater accepts.
  if (!VerifyRelease(public_key, name8, description, signature)) {
    error = "--sign " + key_file + ": the signature does not verify";
    return false;
  }
  return true;
}

}  // namespace kestrel::publish
