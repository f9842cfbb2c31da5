// Certificates for TLS tests, made with the openssl program in a folder of
// their own: a test CA, and server certificates (EC P-256 keys) that the CA
// signs for 127.0.0.1 and localhost, for another host name, or already
// expired, and one signed by a second CA that no client trusts.
// Thread-safety: one thread constructs; the rest is const.
#pragma once

#include <string>

#include "testing/temp_dir.h"

namespace kestrel::testing {

class TestCertificates {
 public:
  // Throws std::runtime_error when openssl fails.
  TestCertificates();

  static bool Available();  // the openssl program is installed

  std::string CaFile() const { return dir_.Path() + "ca.pem"; }
  // A server certificate and its key, both PEM files.
  struct Pair {
    std::string certificate;
    std::string key;
  };
  Pair Trusted() const { return PairOf("trusted"); }       // IP:127.0.0.1, DNS:localhost
  Pair OtherHost() const { return PairOf("other-host"); }  // DNS:other.example only
  Pair Expired() const { return PairOf("expired"); }       // trusted CA, notAfter passed
  Pair UnknownCa() const { return PairOf("unknown-ca"); }  // signed by an untrusted CA

  // nginx directives that serve `pair` (for NginxServer's server block).
  static std::string NginxDirectives(const Pair& pair);

 private:
  Pair PairOf(const std::string& name) const {
    return {dir_.Path() + name + ".pem", dir_.Path() + name + ".key"};
  }
  TempDir dir_;
};

}  // namespace kestrel::testing
