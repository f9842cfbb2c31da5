// Signing a release as kestrel-publish release --sign lays it out: the
// signature file that lies beside update.dat, made with the secret key
// that kestrel-publish keygen wrote.
// Thread-safety: no state; any thread.
#pragma once

#include <string>

namespace kestrel::publish {

// The content of NAME/update.dat.sig for release `name8` (code page 936)
// and the exact bytes of its update.dat, signed with the key in
// `key_file` (native path). False with `error` when the key file cannot be
// read or holds no valid secret key.
bool SignReleaseDescription(const std::string& key_file, const std::string& name8,
                            const std::string& description, std::string& signature,
                            std::string& error);

}  // namespace kestrel::publish
