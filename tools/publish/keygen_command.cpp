// keygen KEYFILE: makes a release signing key pair. The secret key goes to
// KEYFILE, readable by its owner only; the public key is printed, for the
// updater's build setting KESTREL_RELEASE_PUBKEY or the installer's
// kestrel.pub beside the updater.
#include <ostream>

#include "platform/files.h"
#include "publish/commands.h"
#include "update/release_signature.h"

namespace kestrel::publish {

namespace {

int RunKeygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: kestrel-publish keygen KEYFILE\n";
    return 2;
  }
  std::string path8;
  if (!platform::FromNativePath(args[0], path8)) {
    err << "keygen: KEYFILE is not a path code page 936 can hold\n";
    return 1;
  }
  ReleasePublicKey public_key;
  ReleaseSecretKey secret_key;
  if (!GenerateReleaseKeys(public_key, secret_key)) {
    err << "keygen: no random source for the key\n";
    return 1;
  }
  // Never over an existing file: that may be the key of releases already
  // out, which would then no longer verify.
  std::string text = HexOf(secret_key.data(), secret_key.size()) + "\n";
  secret_key.fill(0);
  bool written = platform::CreatePrivateFile(path8, text);
  text.assign(text.size(), '0');
  if (!written) {
    err << "keygen: cannot create " << args[0] << " (it must not exist yet)\n";
    return 1;
  }
  out << HexOf(public_key.data(), public_key.size()) << "\n";
  return 0;
}

}  // namespace

const Command kKeygenCommand = {
    "keygen", "KEYFILE", "make a release signing key pair; print the public key",
    "Writes a new Ed25519 secret key to KEYFILE (created with mode 0600; an existing\n"
    "file is never replaced) and prints the public key as 64 hexadecimal digits.\n"
    "Give the public key to the updater's build (cmake -DKESTREL_RELEASE_PUBKEY=...)\n"
    "or have the installer write it to kestrel.pub beside the updater; then sign\n"
    "every release with: kestrel-publish release ... --sign KEYFILE.\n"
    "Keep KEYFILE off the update server.\n",
    RunKeygen};

}  // namespace kestrel::publish
