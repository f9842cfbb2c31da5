// The TLS layer against a real nginx with certificates the test makes: what
// verification accepts and refuses, resumption, and the bounds on the
// handshake and on each receive.
#include "platform/tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/child_process.h"
#include "testing/dripping_relay.h"
#include "testing/nginx_server.h"
#include "testing/row_name.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace kestrel::platform {
namespace {

using testing::NginxServer;
using testing::TempDir;
using testing::TestCertificates;

bool CanRun() { return NginxServer::Available() && TestCertificates::Available(); }

const TestCertificates& Certificates() {
  static const TestCertificates* certificates = new TestCertificates();
  return *certificates;
}

// A connected socket to 127.0.0.1:port, closed by the destructor.
struct Connection {
  explicit Connection(int port) {
    uint32_t address = 0;
    socket = CreateStreamSocket(TcpProtocolNumber());
    if (!ResolveIpv4("127.0.0.1", address) ||
        !ConnectIpv4(socket, address, static_cast<uint16_t>(port))) {
      ShutdownAndClose(socket);
      socket = kNoSocket;
    }
  }
  ~Connection() {
    stream.reset();
    ShutdownAndClose(socket);
  }
  SocketHandle socket = kNoSocket;
  std::unique_ptr<TlsStream> stream;
};

// nginx over `root` with the trusted pair, and a stream to it from a
// context that trusts the test CA (null when the handshake failed).
struct TrustedStream {
  explicit TrustedStream(const std::string& root)
      : nginx(root, TestCertificates::NginxDirectives(Certificates().Trusted()), true),
        context(Certificates().CaFile()),
        connection(nginx.Port()) {
    TlsOutcome outcome;
    connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                        static_cast<uint16_t>(nginx.Port()), 10000, outcome);
  }
  NginxServer nginx;
  TlsContext context;
  Connection connection;  // ends before the server
};

// Everything the server sends for one GET, up to its Content-Length.
std::string Get(TlsStream& stream, const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n";
  if (stream.Send(request.data(), request.size()) != static_cast<int64_t>(request.size()))
    return "";
  std::string response;
  char buffer[16384];
  size_t end = std::string::npos;
  size_t length = 0;
  while (end == std::string::npos || response.size() < end + 4 + length) {
    int64_t n = stream.Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
    if (end == std::string::npos && (end = response.find("\r\n\r\n")) != std::string::npos) {
      size_t field = response.find("Content-Length: ");
      length = field < end ? std::stoul(response.substr(field + 16)) : 0;
    }
  }
  return response;
}

struct CertificateRow {
  const char* name;
  TestCertificates::Pair (TestCertificates::*pair)() const;
  bool trust_test_ca;  // the CA file is given to the context
  std::string host;    // the name the client expects
  TlsOutcome outcome;
};

void PrintTo(const CertificateRow& row, std::ostream* os) { *os << row.name; }

class TlsCertificateTest : public ::testing::TestWithParam<CertificateRow> {};

TEST_P(TlsCertificateTest, VerifiesTheServer) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  const CertificateRow& row = GetParam();
  TempDir root;
  testing::WriteNative(root.Path() + "f.dat", "over tls");
  NginxServer nginx(root.Path(), TestCertificates::NginxDirectives((Certificates().*row.pair)()),
                    true);
  TlsContext context(row.trust_test_ca ? Certificates().CaFile() : "");
  Connection connection(nginx.Port());
  TlsOutcome outcome = TlsOutcome::kOk;
  connection.stream = context.Connect(connection.socket, row.host,
                                      static_cast<uint16_t>(nginx.Port()), 10000, outcome);
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_EQ(connection.stream != nullptr, row.outcome == TlsOutcome::kOk);
  if (connection.stream) {
    std::string response = Get(*connection.stream, "/f.dat");
    EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(response.substr(response.size() - 8), "over tls");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsCertificateTest,
    ::testing::Values(CertificateRow{"trusted_ip", &TestCertificates::Trusted, true, "127.0.0.1",
                                     TlsOutcome::kOk},
                      CertificateRow{"trusted_name", &TestCertificates::Trusted, true, "localhost",
                                     TlsOutcome::kOk},
                      // The system's store alone does not know the test CA.
                      CertificateRow{"ca_file_missing", &TestCertificates::Trusted, false,
                                     "127.0.0.1", TlsOutcome::kCertificateRefused},
                      CertificateRow{"wrong_host_name", &TestCertificates::OtherHost, true,
                                     "127.0.0.1", TlsOutcome::kCertificateRefused},
                      CertificateRow{"name_not_in_certificate", &TestCertificates::Trusted, true,
                                     "other.example", TlsOutcome::kCertificateRefused},
                      CertificateRow{"expired", &TestCertificates::Expired, true, "127.0.0.1",
                                     TlsOutcome::kCertificateRefused},
                      CertificateRow{"unknown_ca", &TestCertificates::UnknownCa, true, "127.0.0.1",
                                     TlsOutcome::kCertificateRefused}),
    testing::RowName());

// Sets an environment variable (or removes it, for nullptr) until the end
// of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, before_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string before_;
};

// The system's roots come from a hashed folder, looked up per issuer, when
// the folder has hash links and SSL_CERT_FILE names no bundle of its own;
// otherwise from OpenSSL's defaults. The folder is SSL_CERT_DIR's here, and
// no CA file is given to the context.
struct RootsRow {
  enum class Folder { kTestCa, kOtherCertificate };
  const char* name;
  Folder holds;
  bool hashed;
  bool ca_as_cert_file;  // SSL_CERT_FILE names the test CA; else it is unset
  TlsOutcome outcome;
};

class TlsSystemRootsTest : public ::testing::TestWithParam<RootsRow> {};

TEST_P(TlsSystemRootsTest, TrustsWhatTheStoreHolds) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  const RootsRow& row = GetParam();
  TempDir roots, root;
  const std::string held = row.holds == RootsRow::Folder::kTestCa
                               ? Certificates().CaFile()
                               : Certificates().Trusted().certificate;  // not an issuer
  testing::WriteNative(roots.Path() + "held.pem", testing::ReadNative(held));
  if (row.hashed) {
    ASSERT_EQ(std::system(("openssl rehash '" + roots.Path() + "' >/dev/null 2>&1").c_str()), 0);
  }
  testing::WriteNative(root.Path() + "f.dat", "rooted");
  NginxServer nginx(root.Path(), TestCertificates::NginxDirectives(Certificates().Trusted()), true);
  std::unique_ptr<TlsContext> context;
  {
    ScopedEnv dir("SSL_CERT_DIR", roots.Path().c_str());
    ScopedEnv file("SSL_CERT_FILE",
                   row.ca_as_cert_file ? Certificates().CaFile().c_str() : nullptr);
    context = std::make_unique<TlsContext>("");  // reads the settings here
  }
  Connection connection(nginx.Port());
  TlsOutcome outcome = TlsOutcome::kFailed;
  connection.stream = context->Connect(connection.socket, "127.0.0.1",
                                       static_cast<uint16_t>(nginx.Port()), 10000, outcome);
  EXPECT_EQ(outcome, row.outcome);
  if (connection.stream) {
    EXPECT_NE(Get(*connection.stream, "/f.dat").find("rooted"), std::string::npos);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Rows, TlsSystemRootsTest,
    ::testing::Values(RootsRow{"hashed_folder", RootsRow::Folder::kTestCa, true, false,
                               TlsOutcome::kOk},
                      // Without links the folder is no store, and the system's bundle
                      // does not know the test CA.
                      RootsRow{"folder_without_links", RootsRow::Folder::kTestCa, false, false,
                               TlsOutcome::kCertificateRefused},
                      // A bundle of the user's counts beside a hashed folder without it.
                      RootsRow{"own_bundle_in_ssl_cert_file", RootsRow::Folder::kOtherCertificate,
                               true, true, TlsOutcome::kOk}),
    testing::RowName());

TEST(Tls, ALaterStreamResumesTheSession) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root;
  testing::WriteNative(root.Path() + "f.dat", "again");
  NginxServer nginx(root.Path(), TestCertificates::NginxDirectives(Certificates().Trusted()), true);
  TlsContext context(Certificates().CaFile());
  for (int round = 0; round < 3; ++round) {
    Connection connection(nginx.Port());
    TlsOutcome outcome;
    connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                        static_cast<uint16_t>(nginx.Port()), 10000, outcome);
    ASSERT_TRUE(connection.stream) << round;
    // The session arrives with the first reads (TLS 1.3 tickets).
    EXPECT_EQ(Get(*connection.stream, "/f.dat").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(connection.stream->Resumed(), round > 0) << round;
  }
}

TEST(Tls, AReceiveEndsAtTheSocketsTimeOut) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root;
  TrustedStream server(root.Path());
  Connection& connection = server.connection;
  ASSERT_TRUE(connection.stream);
  // No request: nginx waits, and so does the client, for its time-out.
  SetReceiveTimeout(connection.socket, 300);
  char byte;
  EXPECT_EQ(connection.stream->Receive(&byte, 1), kTlsTimedOut);
  EXPECT_EQ(connection.stream->Pending(), TlsPending::kNone);
  std::string response = Get(*connection.stream, "/absent");
  EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 404");
}

// The stream reads ahead and a receive goes on through the records that
// have arrived: it still never hands out more than it is asked for, and
// what it holds back of the next response shows as pending, as bytes left
// in the socket would.
TEST(Tls, AReceiveTakesNoMoreThanAskedAndTheRestShowsAsPending) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root;
  std::string body(100000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  testing::WriteNative(root.Path() + "f.dat", body);
  TrustedStream server(root.Path());
  Connection& connection = server.connection;
  ASSERT_TRUE(connection.stream);
  SetReceiveTimeout(connection.socket, 5000);
  const std::string first = Get(*connection.stream, "/f.dat");
  ASSERT_EQ(first.substr(first.size() - body.size()), body);
  // Two requests at once; both answers are in before the first is taken.
  const std::string request = "GET /f.dat HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n";
  const std::string both = request + request;
  ASSERT_EQ(connection.stream->Send(both.data(), both.size()), static_cast<int64_t>(both.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string taken(first.size(), '\0');
  size_t got = 0;
  while (got < taken.size()) {
    const int64_t n = connection.stream->Receive(&taken[got], taken.size() - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(taken.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(taken.substr(taken.size() - body.size()), body);
  EXPECT_EQ(connection.stream->Pending(), TlsPending::kData);
  const std::string second = [&] {
    std::string rest;
    char buffer[65536];
    while (rest.size() < first.size()) {
      const int64_t n = connection.stream->Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      rest.append(buffer, static_cast<size_t>(n));
    }
    return rest;
  }();
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(second.substr(second.size() - body.size()), body);
}

// nginx's answer dripped a byte every 100 ms
// through a relay: no record completes within the receive time-out, and
// the receive ends in that time all the same, as it would on silence.
TEST(Tls, ARecordDrippedAByteAtATimeEndsTheReceiveInItsTime) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root;
  testing::WriteNative(root.Path() + "f.dat", "served");
  NginxServer nginx(
      root.Path(),
      TestCertificates::NginxDirectives(Certificates().Trusted()) + "ssl_protocols TLSv1.2;", true);
  testing::DrippingRelay relay(nginx.Port(), 100);
  TlsContext context(Certificates().CaFile());
  Connection connection(relay.Port());
  TlsOutcome outcome;
  connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                      static_cast<uint16_t>(relay.Port()), 10000, outcome);
  ASSERT_TRUE(connection.stream);
  const std::string request = "GET /f.dat HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n";
  ASSERT_EQ(connection.stream->Send(request.data(), request.size()),
            static_cast<int64_t>(request.size()));
  SetReceiveTimeout(connection.socket, 300);
  char buffer[16384];
  for (int round = 0; round < 2; ++round) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.stream->Receive(buffer, sizeof buffer), kTlsTimedOut) << round;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.25) << round;
    EXPECT_LT(seconds, 5.0) << round;  // the header's record alone takes 20 s
  }
}

// A listener that takes the ClientHello and then answers with nothing, or
// with a record header dripped a byte at a time, as a stalling server would.
class StallingServer {
 public:
  explicit StallingServer(bool drip) : drip_(drip) {
    listen_fd_ = testing::ListenOnLoopback(1, port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    char hello[4096];
    ::recv(fd, hello, sizeof hello, 0);
    // A handshake record of 16 KiB announced, one byte every 100 ms.
    const char record[] = {0x16, 0x03, 0x03, 0x40, 0x00, 0x02};
    for (size_t i = 0; !stop_; ++i) {
      if (drip_) {
        char byte = i < sizeof record ? record[i] : 0;
        ::send(fd, &byte, 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
  }

  bool drip_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Tls, AStalledHandshakeEndsInItsTime) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is not installed";
  TlsContext context(Certificates().CaFile());
  for (bool drip : {false, true}) {
    StallingServer server(drip);
    Connection connection(server.Port());
    // The socket's own receive time-out is longer: the handshake's bound
    // is what ends it.
    SetReceiveTimeout(connection.socket, 60000);
    auto start = std::chrono::steady_clock::now();
    TlsOutcome outcome = TlsOutcome::kOk;
    connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                        static_cast<uint16_t>(server.Port()), 1000, outcome);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome, TlsOutcome::kTimedOut) << drip;
    EXPECT_FALSE(connection.stream);
    EXPECT_GE(seconds, 0.9) << drip;
    EXPECT_LT(seconds, 20.0) << drip;
  }
}

TEST(Tls, APlainHttpServerFails) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root;
  NginxServer nginx(root.Path());  // answers the ClientHello with a 400
  TlsContext context(Certificates().CaFile());
  Connection connection(nginx.Port());
  TlsOutcome outcome = TlsOutcome::kOk;
  connection.stream = context.Connect(connection.socket, "127.0.0.1",
                                      static_cast<uint16_t>(nginx.Port()), 10000, outcome);
  EXPECT_FALSE(connection.stream);
  EXPECT_EQ(outcome, TlsOutcome::kFailed);
}

// openssl's own server, held to one protocol version: the client takes
// TLS 1.2 and refuses TLS 1.1 (the server's security level lowered so that
// it offers the old version at all).
TEST(Tls, VersionsBelowOnePointTwoAreRefused) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is not installed";
  const TestCertificates::Pair pair = Certificates().Trusted();
  for (const char* version : {"-tls1_2", "-tls1_1"}) {
    const int port = testing::UnusedLoopbackPort();
    testing::ChildProcess server(
        "/usr/bin/openssl",
        {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pair.certificate,
         "-key", pair.key, version, "-cipher", "DEFAULT@SECLEVEL=0", "-www", "-quiet"});
    ASSERT_TRUE(server.Started());
    std::unique_ptr<Connection> connection;
    for (int i = 0; i < 200; ++i) {
      connection = std::make_unique<Connection>(port);
      if (connection->socket != kNoSocket) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(connection->socket, kNoSocket) << version;
    TlsContext context(Certificates().CaFile());
    TlsOutcome outcome = TlsOutcome::kOk;
    connection->stream = context.Connect(connection->socket, "127.0.0.1",
                                         static_cast<uint16_t>(port), 10000, outcome);
    EXPECT_EQ(outcome, std::string(version) == "-tls1_2" ? TlsOutcome::kOk : TlsOutcome::kFailed)
        << version;
  }
}

}  // namespace
}  // namespace kestrel::platform
