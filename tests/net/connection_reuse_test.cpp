// IEAdList keeps its connection alive between fetches: counted at a real
// nginx, and against scripted servers that close, reset or overfill a kept
// connection.
#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "testing/nginx_server.h"
#include "testing/scripted_server.h"

namespace kestrel {
namespace {

using testing::NginxServer;
using testing::ScriptedConnection;
using testing::ScriptedServer;
using testing::TempDir;

std::string Ok(const std::string& body, const std::string& extra = "") {
  return ScriptedServer::Response(200, body, extra);
}

// The body is the request target, so that a file can tell whose answer it
// holds.
std::string BodyFor(const ScriptedConnection& c) { return "body of " + c.Target(); }

TEST(ConnectionReuse, ManyFilesOverOneConnectionAtNginx) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  TempDir root, local;
  for (int i = 0; i < 50; ++i)
    testing::WriteNative(root.Path() + "f" + std::to_string(i),
                         std::string(1000 + i, 'a' + i % 26));
  NginxServer nginx(root.Path());
  IEAdList client;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f" + std::to_string(i);
    client.SetUrl(nginx.BaseUrl() + name);
    ASSERT_TRUE(client.Download(local.Path8() + name)) << name;
    ASSERT_EQ(local.Read(name), std::string(1000 + i, 'a' + i % 26));
  }
  EXPECT_EQ(nginx.ConnectionCount(), 1) << nginx.AccessLog();
}

struct CloseRow {
  const char* name;
  bool reset;  // a reset instead of an orderly close
  bool idle;   // closed while idle (true) or only once the next request came (false)
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class ServerEndsKeptConnection : public ::testing::TestWithParam<CloseRow> {};

// The server answers k requests per connection and then ends it. Every
// fetch still succeeds with its own body, and within one attempt: the
// request is sent again on a fresh connection.
TEST_P(ServerEndsKeptConnection, EveryFetchSucceedsOnAFreshConnection) {
  const CloseRow row = GetParam();
  constexpr int k = 3;
  ScriptedServer server([row](ScriptedConnection& c) {
    for (int served = 0;; ++served) {
      if (served == k) {
        // Either at once (idle) or after reading the next request.
        if (!row.idle && !c.NextRequest()) return;
        if (row.reset) c.Reset();
        return;
      }
      if (served > 0 && !c.NextRequest()) return;
      if (!c.Write(Ok(BodyFor(c)))) return;
    }
  });
  TempDir dir;
  IEAdList client;
  for (int i = 0; i < 10; ++i) {
    const std::string target = "/f" + std::to_string(i);
    client.SetUrl(server.Url(target));
    ASSERT_TRUE(client.Download(dir.Path8() + "f")) << target;
    EXPECT_EQ(dir.Read("f"), "body of " + target);
  }
  EXPECT_EQ(server.ConnectionCount(), 4);  // 10 fetches, 3 per connection
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerEndsKeptConnection,
                         ::testing::Values(CloseRow{"close_when_idle", false, true},
                                           CloseRow{"reset_when_idle", true, true},
                                           CloseRow{"close_on_next_request", false, false},
                                           CloseRow{"reset_on_next_request", true, false}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Bytes after the announced length belong to no file: the fetch fails,
// the file holds exactly the length, and the next fetch gets its own body
// over a new connection.
TEST(ConnectionReuse, BytesAfterTheLengthEndTheConnection) {
  ScriptedServer server([](ScriptedConnection& c) {
    if (c.Target() == "/first") {
      c.Write(Ok("0123456789") + Ok("forged"));
      c.Sleep(60000);
      return;
    }
    do {
      if (!c.Write(Ok(BodyFor(c)))) return;
    } while (c.NextRequest());
  });
  TempDir dir;
  IEAdList client;
  client.SetUrl(server.Url("/first"));
  EXPECT_FALSE(client.Download(dir.Path8() + "a"));
  EXPECT_EQ(dir.Read("a"), "0123456789");
  client.SetUrl(server.Url("/second"));
  ASSERT_TRUE(client.Download(dir.Path8() + "b"));
  EXPECT_EQ(dir.Read("b"), "body of /second");
  EXPECT_EQ(server.ConnectionCount(), 2);
}

struct KeepRow {
  const char* name;
  std::string status_line;
  std::string fields;
  bool kept;
};

void PrintTo(const KeepRow& row, std::ostream* os) { *os << row.name; }

class WhenTheResponseAllowsIt : public ::testing::TestWithParam<KeepRow> {};

TEST_P(WhenTheResponseAllowsIt, TheConnectionIsKept) {
  const KeepRow row = GetParam();
  ScriptedServer server([row](ScriptedConnection& c) {
    do {
      const std::string body = BodyFor(c);
      if (!c.Write(row.status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                   row.fields + "\r\n" + body))
        return;
    } while (c.NextRequest());
  });
  TempDir dir;
  IEAdList client;
  for (const char* target : {"/a", "/b", "/c"}) {
    client.SetUrl(server.Url(target));
    ASSERT_TRUE(client.Download(dir.Path8() + "f")) << target;
    EXPECT_EQ(dir.Read("f"), std::string("body of ") + target);
  }
  EXPECT_EQ(server.ConnectionCount(), row.kept ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, WhenTheResponseAllowsIt,
                         ::testing::Values(KeepRow{"http_1_1", "HTTP/1.1 200 OK", "", true},
                                           KeepRow{"keep_alive_field", "HTTP/1.1 200 OK",
                                                   "Connection: keep-alive\r\n", true},
                                           KeepRow{"close_field", "HTTP/1.1 200 OK",
                                                   "Connection: close\r\n", false},
                                           KeepRow{"close_lower_case", "HTTP/1.1 200 OK",
                                                   "connection: Close\r\n", false},
                                           KeepRow{"http_1_0", "HTTP/1.0 200 OK", "", false}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// A failed response (here a 404) ends its connection; the next fetch opens
// a new one and succeeds.
TEST(ConnectionReuse, AFailedResponseEndsTheConnection) {
  ScriptedServer server([](ScriptedConnection& c) {
    do {
      const bool missing = c.Target() == "/missing";
      if (!c.Write(missing ? ScriptedServer::Response(404, "none") : Ok(BodyFor(c)))) return;
    } while (c.NextRequest());
  });
  TempDir dir;
  IEAdList client;
  client.SetUrl(server.Url("/missing"));
  EXPECT_FALSE(client.Download(dir.Path8() + "f"));
  client.SetUrl(server.Url("/there"));
  ASSERT_TRUE(client.Download(dir.Path8() + "f"));
  EXPECT_EQ(dir.Read("f"), "body of /there");
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// Another port is another server: the kept connection is not used for it.
TEST(ConnectionReuse, AnotherEndpointGetsItsOwnConnection) {
  auto serve = [](ScriptedConnection& c) {
    do {
      if (!c.Write(Ok(BodyFor(c)))) return;
    } while (c.NextRequest());
  };
  ScriptedServer one(serve), two(serve);
  TempDir dir;
  IEAdList client;
  for (const ScriptedServer* server : {&one, &two, &one}) {
    client.SetUrl(server->Url("/x"));
    ASSERT_TRUE(client.Download(dir.Path8() + "f"));
  }
  EXPECT_EQ(one.ConnectionCount(), 2);
  EXPECT_EQ(two.ConnectionCount(), 1);
}

}  // namespace
}  // namespace kestrel
