// Whole updates through kestrel-update from a release that has moved: nginx
// redirects every request to a mirror path that sends the files chunked,
// as CDNs in front of object stores do. The host keeps its configured
// address, and a failed fetch says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "e2e/e2e_support.h"
#include "testing/nginx_server.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;

std::string Unique(const char* stem) { return std::string(stem) + std::to_string(getpid()); }

// The request targets in the access log, in order.
std::vector<std::string> Targets(const NginxServer& server) {
  std::vector<std::string> targets;
  std::istringstream log(server.AccessLog());
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("\"GET ");
    if (at != std::string::npos)
      targets.push_back(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
  }
  return targets;
}

TEST(RedirectUpdateTest, AMovedReleaseIsFetchedChunkedThroughRedirects) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  UpdateScenario s(Unique("e2emoved"), "v2");
  ASSERT_EQ(s.Publish().status, 0);
  NginxServer server(s.www,
                     "location /v2/ { rewrite ^/v2/(.*)$ /mirror/v2/$1 redirect; }\n"
                     "location /mirror/ { alias " +
                         s.www + "; sub_filter_types *; sub_filter 'no such text' 'x'; }\n");
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=v2"});
  const std::string settings = testing::ReadNative(s.host + "settings.ini");
  const auto expected = s.Expected();
  RunResult r = s.Update();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
  EXPECT_EQ(testing::ReadNative(s.host + "settings.ini"), settings);
  // Every fetch starts at the configured address and is sent on from
  // there. Files come over several connections at once, so the two
  // requests of one fetch need not be neighbours in the log; each redirect
  // is logged before the request it leads to.
  const std::vector<std::string> targets = Targets(server);
  ASSERT_GE(targets.size(), 6u);
  std::multiset<std::string> asked, sent_on;
  for (const std::string& target : targets) {
    if (target.rfind("/mirror/", 0) == 0) {
      const std::string from = target.substr(std::string("/mirror").size());
      EXPECT_GT(asked.count(from), sent_on.count(from)) << target;
      sent_on.insert(from);
    } else {
      EXPECT_EQ(target.rfind("/v2/", 0), 0u) << target;
      asked.insert(target);
    }
  }
  EXPECT_EQ(asked, sent_on);
}

TEST(RedirectUpdateTest, AFailedFetchSaysWhy) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
  const struct {
    const char* what;
    std::string locations;
    int status;
    std::vector<std::string> said;  // parts of the message
  } cases[] = {
      {"a loop",
       "location /v2/ { return 302 /v2/update.dat; }\n",
       7,
       {"the release description could not be fetched: http://127.0.0.1:",
        "/v2/update.dat: too many redirects (more than 5)"}},
      // The description arrives; one file's answer is framed twice.
      {"two framings",
       "location = /v2/update/changed.txt { add_header Transfer-Encoding chunked; }\n",
       8,
       {"a file could not be downloaded: changed.txt from http://127.0.0.1:",
        "/v2/update/changed.txt: a response framed both by Content-Length and as chunked"}},
  };
  for (const auto& c : cases) {
    UpdateScenario s(Unique("e2ewhy"), "v2");
    ASSERT_EQ(s.Publish().status, 0);
    NginxServer server(s.www, c.locations);
    s.WriteSettings(server.BaseUrl());
    s.WriteList({"app=v2"});
    const auto before = s.HostTree();
    RunResult r = s.Update();
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    for (const std::string& part : c.said) {
      EXPECT_NE(r.output.find(part), std::string::npos) << c.what << "\n" << r.output;
    }
    EXPECT_EQ(TreeDiff(s.HostTree(), before), "") << c.what;
  }
}

}  // namespace
}  // namespace kestrel::e2e
