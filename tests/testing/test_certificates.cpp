/*
 * Builds two self-signed CAs and four server certificates by running openssl commands in a
 * temporary folder, where file names are derived from each certificate's name. The files live as
 * long as the TestCertificates object, so a server using their paths must not outlast it.
 */
#include "testing/test_certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kestrel::testing {

namespace {

void Run(const std::string& command) {
  // The program's output is discarded, so the exception carries the command for rerunning by hand.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

void MakeCa(const std::string& base, const std::string& common_name) {
  // The -nodes option leaves the key without a passphrase, so it can be loaded unattended.
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + base +
      ".key' -out '" + base + ".pem' -days 30 -subj '/CN=" + common_name + "'");
}

// A key, a request and the certificate `ca` signs for `names` (a
// subjectAltName value), valid for `days` (negative: already expired).
void MakeServer(const std::string& dir, const std::string& name, const std::string& ca,
                const std::string& names, int days) {
  const std::string base = dir + name;
  // The host names go in through an extension file given to the signing step; the request itself
  // carries only the CN.
  WriteNative(base + ".ext", "subjectAltName=" + names + "\n");
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + base +
      ".key' -out '" + base + ".csr' -subj '/CN=" + name + "'");
  Run("openssl x509 -req -in '" + base + ".csr' -CA '" + dir + ca + ".pem' -CAkey '" + dir + ca +
      ".key' -CAcreateserial -out '" + base + ".pem' -days " + std::to_string(days) +
      " -extfile '" + base + ".ext'");
}

}  // namespace

bool TestCertificates::Available() { return access("/usr/bin/openssl", X_OK) == 0; }

TestCertificates::TestCertificates() {
  const std::string& dir = dir_.Path();
  // Both CAs come first, because MakeServer signs with their key and certificate files.
  MakeCa(dir + "ca", "Kestrel Test CA");
  MakeCa(dir + "stranger", "Stranger CA");
  MakeServer(dir, "trusted", "ca", "IP:127.0.0.1,DNS:localhost", 30);
  MakeServer(dir, "other-host", "ca", "DNS:other.example", 30);
  MakeServer(dir, "expired", "ca", "IP:127.0.0.1,DNS:localhost", -1);
  MakeServer(dir, "unknown-ca", "stranger", "IP:127.0.0.1,DNS:localhost", 30);
}

std::string TestCertificates::NginxDirectives(const Pair& pair) {
  return "ssl_certificate " + pair.certificate + ";\n    ssl_certificate_key " + pair.key + ";\n";
}

}  // namespace kestrel::testing
