#include "testing/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace kestrel::testing {

namespace {

std::string NginxBinary() {
  const char* env = getenv("KESTREL_NGINX");
  return env && *env ? env : "/usr/sbin/nginx";
}

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string Config(const std::string& prefix, const std::string& root, int port,
                   const std::string& server_config, bool tls) {
  // One process, in the foreground, everything under the prefix: no root
  // rights, no user switch, nothing written outside.
  return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         "error_log " +
         prefix + "error.log warn;\npid " + prefix +
         "nginx.pid;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         // The combined format with whether TLS resumed the session and
         // the connection's serial number last, so that tests can count
         // connections and resumptions.
         "  log_format kestrel '$remote_addr - $remote_user [$time_local] \"$request\" "
         "$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" r$ssl_session_reused "
         "c$connection';\n"
         "  access_log " +
         prefix +
         "access.log kestrel;\n"
         "  client_body_temp_path " +
         prefix +
         "body;\n"
         "  proxy_temp_path " +
         prefix +
         "proxy;\n"
         "  fastcgi_temp_path " +
         prefix +
         "fastcgi;\n"
         "  uwsgi_temp_path " +
         prefix +
         "uwsgi;\n"
         "  scgi_temp_path " +
         prefix +
         "scgi;\n"
         "  types { }\n  default_type application/octet-stream;\n"
         "  sendfile on;\n  keepalive_requests 100000;\n"
         "  server {\n    listen 127.0.0.1:" +
         std::to_string(port) + (tls ? " ssl" : "") +
         ";\n"
         "    root " +
         root + ";\n    " + server_config + "\n  }\n}\n";
}

}  // namespace

bool NginxServer::Available() { return access(NginxBinary().c_str(), X_OK) == 0; }

NginxServer::NginxServer(const std::string& root, const std::string& server_config, bool tls)
    : tls_(tls) {
  char tmpl[] = "/tmp/kestrel-nginx-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("nginx: mkdtemp failed");
  prefix_ = std::string(tmpl) + "/";
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = UnusedLoopbackPort();
    WriteNative(prefix_ + "nginx.conf", Config(prefix_, root, port_, server_config, tls));
    // Built before fork: the child may only make async-signal-safe calls.
    std::string bin = NginxBinary();
    std::string conf = prefix_ + "nginx.conf";
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // A test that crashes or is killed on its time-out takes its server
      // along instead of leaving it running. The server must then be made
      // on a thread that outlives it (tests make it on their own thread).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      execl(bin.c_str(), bin.c_str(), "-p", prefix_.c_str(), "-c", conf.c_str(), (char*)nullptr);
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (CanConnect(port_)) {
        pid_ = pid;
        break;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // port taken? retry
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0)
    throw std::runtime_error("nginx did not start: " + ReadNative(prefix_ + "error.log"));
}

NginxServer::~NginxServer() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

// nginx without a master process looks at its stop flag only when its
// event wait returns: a SIGTERM that lands after the handler is installed
// but before the first wait goes unnoticed until the next event, which
// for an idle server never comes. The signal is therefore sent again until
// it is seen, and a server that still runs after a few seconds is killed.
void NginxServer::Stop() {
  if (pid_ < 0) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 10 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) != 0;  // the pid, or -1: gone
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::string NginxServer::BaseUrl() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

namespace {

constexpr char kSyncTarget[] = "/.kestrel-log-sync";

// One request on a connection of its own, read to the end.
void RequestSync(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = std::string("GET ") + kSyncTarget + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size())
    ++count;
  return count;
}

}  // namespace

// nginx writes a request's log line after the client may already have the
// whole answer. A request of our own, made after the test's requests and
// waited for in the log, makes every earlier line be there; its own lines
// are left out of what is returned.
std::string NginxServer::AccessLog() const {
  std::string path = prefix_ + "access.log";
  if (pid_ >= 0) {
    size_t before = CountOf(ReadNative(path), kSyncTarget);
    RequestSync(port_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CountOf(ReadNative(path), kSyncTarget) <= before &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::istringstream lines(ReadNative(path));
  std::string log, line;
  while (std::getline(lines, line)) {
    if (line.find(kSyncTarget) == std::string::npos) log += line + "\n";
  }
  return log;
}

}  // namespace kestrel::testing

namespace kestrel::testing {

int NginxServer::ConnectionCount() const {
  std::istringstream lines(AccessLog());
  std::set<std::string> serials;
  std::string line;
  while (std::getline(lines, line)) serials.insert(line.substr(line.rfind(" c") + 2));
  return static_cast<int>(serials.size());
}

// nginx logs $ssl_session_reused as "r" for a resumed session, "." else.
int NginxServer::ResumedConnectionCount() const {
  std::istringstream lines(AccessLog());
  std::set<std::string> serials;
  std::string line;
  while (std::getline(lines, line)) {
    const size_t serial = line.rfind(" c");
    if (serial >= 3 && line.compare(serial - 3, 3, " rr") == 0)
      serials.insert(line.substr(serial + 2));
  }
  return static_cast<int>(serials.size());
}

}  // namespace kestrel::testing
