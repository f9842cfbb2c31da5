// Whole updates of a release published with --server-names utf8: its files
// lie under their UTF-8 names, and kestrel-update fetches them from nginx
// and from python3's http.server (which decodes request paths as UTF-8).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_support.h"
#include "testing/nginx_server.h"
#include "testing/scripted_server.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;

std::string Unique(const char* stem) { return std::string(stem) + std::to_string(getpid()); }

const char kPython[] = "/usr/bin/python3";

// python3 -m http.server on a free loopback port, serving `root`.
class PythonServer {
 public:
  explicit PythonServer(const std::string& root)
      : port_(testing::UnusedLoopbackPort()),
        process_(kPython,
                 {"-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory",
                  root},
                 "/dev/null") {
    for (int i = 0; i < 400 && !Listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  bool Listening() const {
    return RunToEnd({"/usr/bin/curl", "-s", "-o", "/dev/null", BaseUrl()}).status == 0;
  }
  int port_;
  ChildProcess process_;
};

TEST(ServerNamesUpdateTest, Utf8NamesAreServedByNginx) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  UpdateScenario s(Unique("e2eutf8n"), "v2");
  ASSERT_EQ(s.Publish({"--server-names", "utf8"}).status, 0);
  // The file lies under its UTF-8 name; update.dat keeps code page 936.
  EXPECT_TRUE(fs::exists(s.www + "v2/update/数据/说明.txt"));
  EXPECT_NE(testing::ReadNative(s.www + "v2/update.dat").find("[server]\r\nnames=utf8\r\n"),
            std::string::npos);
  NginxServer server(s.www);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=v2"});
  const auto expected = s.Expected();
  RunResult r = s.Update();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
  EXPECT_NE(server.AccessLog().find("/v2/update/%E6%95%B0%E6%8D%AE/%E8%AF%B4%E6%98%8E.txt"),
            std::string::npos);
}

TEST(ServerNamesUpdateTest, Utf8NamesAreServedByPythonsHttpServer) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 missing";
  UpdateScenario s(Unique("e2eutf8p"), "v2");
  ASSERT_EQ(s.Publish({"--server-names", "utf8"}).status, 0);
  PythonServer server(s.www);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=v2"});
  const auto expected = s.Expected();
  RunResult r = s.Update();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
}

TEST(ServerNamesUpdateTest, Utf8NamesNeedAnAsciiReleaseName) {
  UpdateScenario s(Unique("e2eutf8r"));  // "版本2"
  RunResult r = s.Publish({"--server-names", "utf8"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("ASCII release name"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(s.www));
}

}  // namespace
}  // namespace kestrel::e2e
