// Redirect hops against a scripted server: the exact bytes of each hop's
// request, when a hop keeps the connection, one deadline for all hops, and
// the Location forms a real server would not send.
#include <gtest/gtest.h>

#include <map>

#include "fetch_fixture.h"
#include "net/redirect_policy.h"
#include "testing/row_name.h"
#include "testing/scripted_server.h"

namespace kestrel {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedServer;
using testing::TempDir;

// Answers each request by its target, on as many requests per connection
// as the client sends; "" for a target closes the connection.
ScriptedServer::Script ByTarget(std::map<std::string, std::string> answers, int delay_ms = 0) {
  return [answers, delay_ms](ScriptedConnection& c) {
    do {
      if (delay_ms > 0 && !c.Sleep(delay_ms)) return;
      auto it = answers.find(c.Target());
      if (it == answers.end() || !c.Write(it->second)) return;
    } while (c.NextRequest());
  };
}

std::string Redirect(int status, const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 4\r\n" + extra + "\r\nmove";
}

std::string RequestFor(const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\n"
         "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
         "Connection:Keep-Alive\r\n\r\n";
}

const std::string kFile = ScriptedServer::Response(200, "the file");

// Each hop's request is built as the first one for its own path: no field
// added, no content coding asked for, the Host line without the port.
TEST(RedirectScripted, EachHopSendsTheSameRequestForItsPath) {
  ScriptedServer server(ByTarget({{"/a/f.dat", Redirect(301, "g%20h.dat?v=2")},
                                  {"/a/g%20h.dat?v=2", Redirect(308, "/b c.dat")},
                                  {"/b%20c.dat", kFile}}));
  TempDir dir;
  auto outcome = testing::FetchInto(dir, server.Url("/a/f.dat"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.content, "the file");
  EXPECT_EQ(outcome.received, 8);  // the redirect pages are not the file
  ASSERT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Requests()[0], RequestFor("/a/f.dat"));
  EXPECT_EQ(server.Requests()[1], RequestFor("/a/g%20h.dat?v=2"));
  EXPECT_EQ(server.Requests()[2], RequestFor("/b%20c.dat"));
  // Short redirect pages with a length are read off: one connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

struct HopRow {
  const char* name;
  std::string redirect;  // the answer to /f.dat; /g.dat answers the file
  int connections;
};

void PrintTo(const HopRow& row, std::ostream* os) { *os << row.name; }

class RedirectConnectionTest : public ::testing::TestWithParam<HopRow> {};

TEST_P(RedirectConnectionTest, TheHopGetsTheFile) {
  ScriptedServer server(ByTarget({{"/f.dat", GetParam().redirect}, {"/g.dat", kFile}}));
  TempDir dir;
  auto outcome = testing::FetchInto(dir, server.Url("/f.dat"));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.content, "the file");
  EXPECT_EQ(server.ConnectionCount(), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RedirectConnectionTest,
    ::testing::Values(
        HopRow{"kept", Redirect(302, "/g.dat"), 1},
        HopRow{"empty_page_kept", "HTTP/1.1 307 X\r\nLocation: /g.dat\r\nContent-Length: 0\r\n\r\n",
               1},
        HopRow{"close_asked", Redirect(303, "/g.dat", "Connection: close\r\n"), 2},
        HopRow{"http_1_0", "HTTP/1.0 301 X\r\nLocation: /g.dat\r\nContent-Length: 4\r\n\r\nmove",
               2},
        // Without a length the page runs to the end of the stream.
        HopRow{"no_length", "HTTP/1.1 301 X\r\nLocation: /g.dat\r\n\r\nmove", 2},
        HopRow{"chunked_page",
               "HTTP/1.1 301 X\r\nLocation: /g.dat\r\nTransfer-Encoding: chunked\r\n\r\n"
               "4\r\nmove\r\n0\r\n\r\n",
               2},
        HopRow{"long_page",
               "HTTP/1.1 301 X\r\nLocation: /g.dat\r\nContent-Length: 70000\r\n\r\n" +
                   std::string(70000, 'p'),
               2}),
    testing::RowName());

struct RefusedRow {
  const char* name;
  std::string answer;  // to every request
  std::string problem;
  size_t requests;
};

void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class RefusedRedirectTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedRedirectTest, FailsSayingWhyAndLeavesTheFileAlone) {
  const RefusedRow& row = GetParam();
  ScriptedServer server([&row](ScriptedConnection& c) {
    do {
      if (!c.Write(row.answer)) return;
    } while (c.NextRequest());
  });
  TempDir dir;
  testing::WriteNative(dir.Path() + "local.dat", testing::kOldContent);
  IEAdList client;
  client.SetUrl(server.Url("/f.dat"));
  EXPECT_FALSE(client.Download(dir.Path8() + "local.dat"));
  EXPECT_EQ(client.GetProblem(), row.problem);
  EXPECT_EQ(dir.Read("local.dat"), testing::kOldContent);
  EXPECT_EQ(server.Requests().size(), row.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRedirectTest,
    ::testing::Values(
        // A loop: the first request and five hops, then it ends.
        RefusedRow{"loop", Redirect(302, "/f.dat"), redirect::kTooManyRedirects, 6},
        RefusedRow{"no_location", "HTTP/1.1 301 X\r\nContent-Length: 0\r\n\r\n",
                   "a redirect without a Location", 1},
        RefusedRow{"other_scheme", Redirect(301, "ftp://127.0.0.1/f.dat"),
                   "a redirect to an address that is neither http nor https", 1},
        RefusedRow{"no_host", Redirect(301, "http:///f.dat"), "a redirect to an unusable address",
                   1}),
    testing::RowName());

// One deadline for every hop's header: hops that each answer well within
// HeaderTimeoutMs still fail when together they take longer.
TEST(RedirectScripted, AllHopsShareTheHeaderDeadline) {
  std::map<std::string, std::string> chain;
  for (int i = 0; i < 5; ++i)
    chain["/" + std::to_string(i)] = Redirect(307, "/" + std::to_string(i + 1));
  chain["/5"] = kFile;
  chain["/short"] = Redirect(307, "/5");
  ScriptedServer server(ByTarget(chain, 700));
  TDownloadLimits limits;
  limits.HeaderTimeoutMs = 3000;
  TempDir dir;
  // One hop: two answers, well inside the deadline.
  EXPECT_TRUE(testing::FetchInto(dir, server.Url("/short"), limits).ok);
  const size_t before = server.Requests().size();
  // Six answers of 700 ms each do not fit 3 s together.
  auto outcome = testing::FetchInto(dir, server.Url("/0"), limits);
  EXPECT_FALSE(outcome.ok);
  EXPECT_LT(server.Requests().size() - before, 6u);
}

}  // namespace
}  // namespace kestrel
