// Whole updates through kestrel-update from an nginx that serves the
// release over https only, with a private CA: the updater trusts it only
// through "kestrel-ca.pem" beside its own program file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "testing/nginx_server.h"
#include "testing/row_name.h"
#include "testing/test_certificates.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;
using testing::TestCertificates;

std::string Unique(const char* stem) { return std::string(stem) + std::to_string(getpid()); }

struct TrustRow {
  const char* name;
  bool ca_file_beside;  // kestrel-ca.pem next to the copied kestrel-update
};

void PrintTo(const TrustRow& row, std::ostream* os) { *os << row.name; }

class HttpsUpdate : public ::testing::TestWithParam<TrustRow> {};

TEST_P(HttpsUpdate, UpdatesOnlyWithThePrivateCaBesideTheUpdater) {
  if (!NginxServer::Available() || !TestCertificates::Available())
    GTEST_SKIP() << "nginx or openssl missing";
  const TrustRow row = GetParam();
  const TestCertificates certificates;
  UpdateScenario s(Unique("e2etls"));
  // Two files at a time: the second connection takes the trust file too,
  // and with fewer connections than files the reuse shows.
  ASSERT_EQ(s.Publish({"--connections", "2"}).status, 0);
  NginxServer server(s.www, TestCertificates::NginxDirectives(certificates.Trusted()), true);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=" + s.Release()});
  const auto before = s.HostTree();
  const auto expected = s.Expected();

  // The updater in a folder of its own, as an installer lays it out.
  const std::string bin = s.Dir().Path() + "bin/";
  fs::create_directories(bin);
  fs::copy_file(kUpdate, bin + "kestrel-update");
  if (row.ca_file_beside) fs::copy_file(certificates.CaFile(), bin + "kestrel-ca.pem");
  RunResult r = RunToEnd({bin + "kestrel-update", "--base-dir", s.host, "--list-key", "app",
                          "--settings", "settings.ini", "--yes"},
                         180000);
  if (row.ca_file_beside) {
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
    // Kept-alive connections over TLS: far fewer than the files fetched.
    EXPECT_LE(server.ConnectionCount(), 3) << server.AccessLog();
  } else {
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(TreeDiff(s.HostTree(), before), "");
    EXPECT_EQ(server.AccessLog(), "");  // refused in the handshake
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HttpsUpdate,
                         ::testing::Values(TrustRow{"ca_file_beside_the_updater", true},
                                           TrustRow{"system_store_only", false}),
                         testing::RowName());

}  // namespace
}  // namespace kestrel::e2e
