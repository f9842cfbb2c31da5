// IEAdList over https against a real nginx with TLS and certificates the
// test makes: the same bytes as over http, kept-alive connections and
// resumed sessions counted at the server, refusals that leave the local
// file alone and send no request, and a handshake that stalls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fetch_fixture.h"
#include "net/Download.h"
#include "testing/dripping_relay.h"
#include "testing/nginx_server.h"
#include "testing/row_name.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace kestrel {
namespace {

using testing::NginxServer;
using testing::TempDir;
using testing::TestCertificates;

bool CanRun() { return NginxServer::Available() && TestCertificates::Available(); }

const TestCertificates& Certificates() {
  static const TestCertificates* certificates = new TestCertificates();
  return *certificates;
}

std::string Pattern(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + i / 7);
  return body;
}

std::string HttpsUrl(const std::string& host, const NginxServer& nginx) {
  return "https://" + host + ":" + std::to_string(nginx.Port()) + "/";
}

// Large and small files, by IP address and by DNS name, all over the one
// connection the first fetch opened.
TEST(DownloadTls, FetchesOverHttpsOnOneKeptConnection) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root, local;
  const std::string big = Pattern(3 * 1024 * 1024 + 17);
  testing::WriteNative(root.Path() + "big.bin", big);
  for (int i = 0; i < 20; ++i)
    testing::WriteNative(root.Path() + "f" + std::to_string(i), std::string(100 + i, 'a' + i));
  NginxServer nginx(root.Path(), TestCertificates::NginxDirectives(Certificates().Trusted()), true);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    IEAdList client;
    client.SetTrustFile(Certificates().CaFile());
    int64_t expected = 0;
    for (int i = 0; i < 20; ++i) {
      const std::string name = "f" + std::to_string(i);
      client.SetUrl(HttpsUrl(host, nginx) + name);
      ASSERT_TRUE(client.Download(local.Path8() + name)) << host << " " << name;
      EXPECT_EQ(local.Read(name), std::string(100 + i, 'a' + i));
      expected += 100 + i;
      if (i % 7 == 0) {
        client.SetUrl(HttpsUrl(host, nginx) + "big.bin");
        ASSERT_TRUE(client.Download(local.Path8() + "big.bin")) << host << " " << i;
        EXPECT_TRUE(local.Read("big.bin") == big);
        expected += static_cast<int64_t>(big.size());
      }
    }
    EXPECT_EQ(client.TakeReceivedBytes(), expected);
  }
  // One connection per client.
  EXPECT_EQ(nginx.ConnectionCount(), 2) << nginx.AccessLog();
}

struct EndRow {
  const char* name;
  bool server_times_out;  // nginx ends the idle connection (else the client closes it)
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class KeptConnectionEnds : public ::testing::TestWithParam<EndRow> {};

// A connection that ends between files is replaced by one that resumes the
// session: no full handshake for the next file.
TEST_P(KeptConnectionEnds, TheNextConnectionResumesTheSession) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  const EndRow row = GetParam();
  TempDir root, local;
  testing::WriteNative(root.Path() + "f.dat", "served");
  NginxServer nginx(root.Path(),
                    TestCertificates::NginxDirectives(Certificates().Trusted()) +
                        (row.server_times_out ? "keepalive_timeout 1s;" : ""),
                    true);
  IEAdList client;
  client.SetTrustFile(Certificates().CaFile());
  for (int round = 0; round < 3; ++round) {
    client.SetUrl(nginx.BaseUrl() + "f.dat");
    ASSERT_TRUE(client.Download(local.Path8() + "f.dat")) << round;
    EXPECT_EQ(local.Read("f.dat"), "served");
    if (row.server_times_out)
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    else
      client.CloseConnection();
  }
  EXPECT_EQ(nginx.ConnectionCount(), 3) << nginx.AccessLog();
  EXPECT_EQ(nginx.ResumedConnectionCount(), 2) << nginx.AccessLog();
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptConnectionEnds,
                         ::testing::Values(EndRow{"client_closes", false},
                                           EndRow{"server_ends_it_idle", true}),
                         testing::RowName());

struct RefusalRow {
  const char* name;
  TestCertificates::Pair (TestCertificates::*pair)() const;
  bool trust_test_ca;  // the trust file names the test CA
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class RefusedServer : public ::testing::TestWithParam<RefusalRow> {};

// The handshake fails, so no request reaches the server and the local file
// keeps its bytes.
TEST_P(RefusedServer, NoRequestAndTheFileIsLeftAlone) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  const RefusalRow row = GetParam();
  TempDir root, local;
  testing::WriteNative(root.Path() + "f.dat", "served");
  NginxServer nginx(root.Path(), TestCertificates::NginxDirectives((Certificates().*row.pair)()),
                    true);
  testing::WriteNative(local.Path() + "f.dat", testing::kOldContent);
  IEAdList client;
  client.SetTrustFile(row.trust_test_ca ? Certificates().CaFile() : local.Path() + "absent.pem");
  client.SetUrl(nginx.BaseUrl() + "f.dat");
  EXPECT_FALSE(client.Download(local.Path8() + "f.dat"));
  EXPECT_EQ(local.Read("f.dat"), testing::kOldContent);
  EXPECT_EQ(nginx.AccessLog(), "");
  EXPECT_EQ(FetchFailureText(client.GetFailure(), client.GetLimits()),
            "the TLS handshake with 127.0.0.1:" + std::to_string(nginx.Port()) +
                " failed: the server's certificate was refused");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedServer,
    ::testing::Values(RefusalRow{"expired", &TestCertificates::Expired, true},
                      RefusalRow{"wrong_host_name", &TestCertificates::OtherHost, true},
                      RefusalRow{"unknown_ca", &TestCertificates::UnknownCa, true},
                      RefusalRow{"private_ca_without_trust_file", &TestCertificates::Trusted,
                                 false}),
    testing::RowName());

TEST(DownloadTls, AnHttpsAddressAtAPlainServerFails) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  TempDir root, local;
  testing::WriteNative(root.Path() + "f.dat", "served");
  NginxServer nginx(root.Path());
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/f.dat";
  testing::FetchOutcome outcome = testing::FetchInto(local, url);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, testing::kOldContent);
  EXPECT_EQ(outcome.failure.Error, FetchError::kTls) << outcome.reason;
}

// A listener that never accepts: the kernel completes the TCP handshake, the
// ClientHello waits in its queue, and no byte ever comes back.
class SilentListener {
 public:
  SilentListener() { fd_ = testing::ListenOnLoopback(4, port_); }
  ~SilentListener() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The handshake's own bound ends the fetch, though every other bound is
// far longer.
TEST(DownloadTls, AStalledHandshakeEndsInItsTime) {
  SilentListener listener;
  TempDir local;
  TDownloadLimits limits;
  limits.ReceiveTimeoutMs = 120000;
  limits.HeaderTimeoutMs = 120000;
  limits.HandshakeTimeoutMs = 1000;
  const std::string url = "https://127.0.0.1:" + std::to_string(listener.Port()) + "/f.dat";
  testing::FetchOutcome outcome = testing::FetchInto(local, url, limits);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, testing::kOldContent);
  EXPECT_GE(outcome.seconds, 0.9);
  EXPECT_LT(outcome.seconds, 60.0);
  EXPECT_NE(outcome.reason.find("did not end within 1000 ms"), std::string::npos) << outcome.reason;
}

// The response dripped a byte every 100 ms inside TLS: no record completes,
// so the first receive ends at its time-out and with it the fetch, as a
// silent server's does over plain HTTP; every other bound is far longer.
TEST(DownloadTls, AResponseDrippedInsideTlsEndsAtTheReceiveTimeOut) {
  if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
  TempDir root, local;
  testing::WriteNative(root.Path() + "f.dat", "served");
  NginxServer nginx(
      root.Path(),
      TestCertificates::NginxDirectives(Certificates().Trusted()) + "ssl_protocols TLSv1.2;", true);
  testing::DrippingRelay relay(nginx.Port(), 100);
  testing::WriteNative(local.Path() + "f.dat", testing::kOldContent);
  TDownloadLimits limits;
  limits.ReceiveTimeoutMs = 400;
  limits.HeaderTimeoutMs = 120000;
  limits.RateWindowMs = 120000;
  IEAdList client;
  client.SetLimits(limits);
  client.SetTrustFile(Certificates().CaFile());
  client.SetUrl("https://127.0.0.1:" + std::to_string(relay.Port()) + "/f.dat");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Download(local.Path8() + "f.dat"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.35);
  EXPECT_LT(seconds, 10.0);  // the header's record alone takes 20 s at this rate
  EXPECT_EQ(local.Read("f.dat"), testing::kOldContent);
}

TEST(DownloadTls, HttpsDefaultsToPort443AndKeepsThePathAsEver) {
  IEAdList client;
  client.SetUrl("HTTPS://updates.example/rel/a b.dat");
  EXPECT_EQ(client.GetHost(), "updates.example");
  EXPECT_EQ(client.GetPort(), 443);
  EXPECT_EQ(client.GetPath(), "/rel/a%20b.dat");
  client.SetUrl("https://updates.example:8443/a.dat");
  EXPECT_EQ(client.GetPort(), 8443);
  client.SetUrl("http://updates.example/rel/a.dat");
  EXPECT_EQ(client.GetPort(), 80);
}

}  // namespace
}  // namespace kestrel
