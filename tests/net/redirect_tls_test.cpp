// Redirects between plain and TLS nginx servers: plain http sent on to
// https is followed, https sent back to plain http is refused before any
// request goes out in the clear, and a chunked body arrives over TLS.
#include <gtest/gtest.h>

#include <chrono>

#include "net/Download.h"
#include "net/redirect_policy.h"
#include "testing/nginx_server.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace kestrel {
namespace {

using testing::NginxServer;
using testing::TempDir;
using testing::TestCertificates;

bool CanRun() { return NginxServer::Available() && TestCertificates::Available(); }

class RedirectTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanRun()) GTEST_SKIP() << "nginx or openssl is not installed";
    certificates_ = std::make_unique<TestCertificates>();
    testing::WriteNative(root_.Path() + "f.dat", "the file");
    testing::WriteNative(local_.Path() + "local.dat", "old");
    client_.SetTrustFile(certificates_->CaFile());
  }
  std::string Tls() const { return TestCertificates::NginxDirectives(certificates_->Trusted()); }
  bool Fetch(const std::string& url) {
    client_.SetUrl(url);
    return client_.Download(local_.Path8() + "local.dat");
  }

  TempDir root_, local_;
  std::unique_ptr<TestCertificates> certificates_;
  IEAdList client_;
};

TEST_F(RedirectTlsTest, PlainHttpSentOnToHttpsIsFollowed) {
  NginxServer secure(root_.Path(),
                     Tls() + "location /chunked/ { alias " + root_.Path() +
                         "; sub_filter_types *; sub_filter 'no such text' 'x'; }",
                     true);
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.Port());
  NginxServer plain(root_.Path(), "location / { return 301 " + https + "$request_uri; }");
  for (const char* path : {"f.dat", "chunked/f.dat"}) {
    ASSERT_TRUE(Fetch(plain.BaseUrl() + path)) << path << ": " << client_.GetProblem();
    EXPECT_EQ(local_.Read("local.dat"), "the file");
  }
  EXPECT_NE(secure.AccessLog().find("GET /chunked/f.dat"), std::string::npos);
}

TEST_F(RedirectTlsTest, HttpsSentBackToPlainHttpIsRefused) {
  NginxServer plain(root_.Path());
  NginxServer secure(root_.Path(),
                     Tls() + "location = /down { return 302 " + plain.BaseUrl() + "f.dat; }", true);
  EXPECT_FALSE(Fetch("https://127.0.0.1:" + std::to_string(secure.Port()) + "/down"));
  EXPECT_EQ(client_.GetProblem(), redirect::ProblemOf(redirect::Verdict::kHttpsToHttp));
  EXPECT_EQ(local_.Read("local.dat"), "old");
  EXPECT_EQ(plain.AccessLog(), "");
}

// The handshake after a hop gets only what is left of the fetch's header
// deadline: a slow first answer and a TLS server that never answers its
// handshake end together within the deadline, not its own 30 s after.
TEST(RedirectTls, AHandshakeAfterAHopKeepsToTheSharedDeadline) {
  testing::ScriptedServer stalls([](testing::ScriptedConnection& c) { c.Sleep(60000); });
  const std::string target = "https://127.0.0.1:" + std::to_string(stalls.Port()) + "/f.dat";
  testing::ScriptedServer slow([&target](testing::ScriptedConnection& c) {
    if (c.Sleep(1500))
      c.Write("HTTP/1.1 302 X\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
  });
  IEAdList client;
  TDownloadLimits limits;
  limits.HeaderTimeoutMs = 2500;
  limits.HandshakeTimeoutMs = 30000;
  client.SetLimits(limits);
  client.SetUrl(slow.Url("/a"));
  TempDir local;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Download(local.Path8() + "local.dat"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(stalls.ConnectionCount(), 1);
}

}  // namespace
}  // namespace kestrel
