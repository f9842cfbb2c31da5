// A real nginx on 127.0.0.1 serving a folder of static files, started with
// a generated configuration in a folder of its own and stopped by the
// destructor. Set KESTREL_NGINX to use another binary (default
// /usr/sbin/nginx). Requests are logged one per line; AccessLog() returns the log with every
// request answered so far in it.
// Thread-safety: one thread constructs and destroys; the rest is const.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrel::testing {

class NginxServer {
 public:
  // `root` is a native folder path; `server_config` is added to the server
  // block as it is (e.g. "limit_rate 100k;"). Throws std::runtime_error when
  // nginx cannot be started.
  // With `tls` the port speaks HTTPS only; `server_config` then names the
  // certificate (TestCertificates::NginxDirectives).
  explicit NginxServer(const std::string& root, const std::string& server_config = "",
                       bool tls = false);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT/" ("https://" with TLS) — with the trailing
  // slash the updater expects.
  std::string BaseUrl() const;
  std::string AccessLog() const;  // contents of the access log
  // Distinct connections among the requests in AccessLog().
  int ConnectionCount() const;
  // Distinct connections whose TLS handshake resumed an earlier session.
  int ResumedConnectionCount() const;
  void Stop();  // stops now (idempotent)

  static bool Available();

 private:
  std::string prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool tls_ = false;
};

}  // namespace kestrel::testing
