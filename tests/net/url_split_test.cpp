// How IEAdList splits a URL into host, port and path, and the request it
// builds from them.
#include <gtest/gtest.h>

#include "net/Download.h"
#include "testing/row_name.h"

namespace kestrel {
namespace {

// Each row pairs one input with the three parts expected from it. The name field is what the row
// is called in the test listing, while a failure prints the url through PrintTo.
struct SplitRow {
  const char* name;
  std::string url;
  std::string host;
  // Wider than 16 bits so that a row can expect 65536, which a 16-bit field would turn into 0.
  int32_t port;
  std::string path;
};

// Shown in test listings instead of the raw bytes.
void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.url; }

class UrlSplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(UrlSplitTest, Splits) {
  const SplitRow& row = GetParam();
  IEAdList client;
  // This first URL leaves a host, port 81 and a path behind. A row that expects an empty host,
  // port 80 or an empty path thus also shows that the second call clears them.
  client.SetUrl("http://stale:81/old");
  client.SetUrl(row.url);
  EXPECT_EQ(client.GetHost(), row.host);
  EXPECT_EQ(client.GetPort(), row.port);
  EXPECT_EQ(client.GetPath(), row.path);
}

// The host starts after the first double slash, or at the very start without one, and ends at the
// next slash. A suffix after the colon becomes the port only if it is all digits: "name:8080"
// gives 8080, while "name:80x" stays whole as the host and the port is 80.
INSTANTIATE_TEST_SUITE_P(
    Rows, UrlSplitTest,
    ::testing::Values(SplitRow{"four_characters", "a/bc", "", 80, ""},
                      SplitRow{"no_slash_after_the_host", "http://hostonly", "", 80, ""},
                      SplitRow{"no_double_slash", "example/a/b.dat", "example", 80, "/a/b.dat"},
                      SplitRow{"port", "http://name:8080/x.dat", "name", 8080, "/x.dat"},
                      SplitRow{"port_not_a_number_kept", "http://name:abc/x", "name:abc", 80, "/x"},
                      SplitRow{"empty_port_kept", "http://name:/x", "name:", 80, "/x"},
                      SplitRow{"port_with_letters_kept", "http://name:80x/x", "name:80x", 80, "/x"},
                      SplitRow{"scheme_not_examined", "ftp://h/p", "h", 80, "/p"},
                      SplitRow{"first_double_slash_only", "anything//h:1/p//q", "h", 1, "/p//q"},
                      SplitRow{"spaces_escaped", "http://h/a b  c.dat?q=1 2", "h", 80,
                               "/a%20b%20%20c.dat?q=1%202"},
                      SplitRow{"code_page_936_raw", "http://h/\xB8\xFC\xD0\xC2.dat", "h", 80,
                               "/\xB8\xFC\xD0\xC2.dat"},
                      SplitRow{"port_past_16_bits", "http://10.0.0.1:65536/p", "10.0.0.1", 65536,
                               "/p"}),
    testing::RowName());

TEST(UrlSplit, HostLineNeverCarriesThePort) {
  IEAdList client;
  client.SetUrl("http://name:8080/x.dat");
  EXPECT_EQ(client.BuildRequest(client.GetHost(), client.GetPath()),
            "GET /x.dat HTTP/1.1\r\nHost:name\r\nAccept:*/*\r\n"
            "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Connection:Keep-Alive\r\n\r\n");
}

}  // namespace
}  // namespace kestrel
