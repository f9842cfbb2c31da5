// Chunked bodies from a scripted server, for the framings nginx will not
// send: what the fetch returns, why it failed, what the local file holds,
// and whether the connection outlives the answer.
#include <gtest/gtest.h>

#include "fetch_fixture.h"
#include "testing/row_name.h"
#include "testing/scripted_server.h"

namespace kestrel {
namespace {

using testing::kOldContent;
using testing::ScriptedConnection;
using testing::ScriptedServer;
using testing::TempDir;

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kGood = "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n";

struct ChunkedRow {
  const char* name;
  std::string response;  // the answer to every request; the connection stays open
  bool ok;
  std::string content;  // the local file afterwards
  std::string problem;  // a part of GetProblem(); "" for none
  int connections;      // after a second fetch of the same URL
};

void PrintTo(const ChunkedRow& row, std::ostream* os) { *os << row.name; }

class ChunkedScriptedTest : public ::testing::TestWithParam<ChunkedRow> {};

TEST_P(ChunkedScriptedTest, ResultReasonFileAndConnection) {
  const ChunkedRow& row = GetParam();
  ScriptedServer server([&row](ScriptedConnection& c) {
    do {
      if (!c.Write(row.response)) return;
    } while (c.NextRequest());
  });
  TempDir dir;
  testing::WriteNative(dir.Path() + "local.dat", kOldContent);
  IEAdList client;
  std::string sunk;
  client.SetBodySink([&sunk](const char* data, size_t size) { sunk.append(data, size); });
  client.SetUrl(server.Url("/f.dat"));
  EXPECT_EQ(client.Download(dir.Path8() + "local.dat"), row.ok);
  EXPECT_EQ(dir.Read("local.dat"), row.content);
  if (row.ok) {
    // The digest sees what the file holds: the data, never the framing.
    EXPECT_EQ(sunk, row.content);
    EXPECT_EQ(client.TakeReceivedBytes(), static_cast<int32_t>(row.content.size()));
  }
  if (row.problem.empty())
    EXPECT_EQ(client.GetProblem(), "");
  else
    EXPECT_NE(client.GetProblem().find(row.problem), std::string::npos) << client.GetProblem();
  client.SetUrl(server.Url("/f.dat"));
  EXPECT_EQ(client.Download(dir.Path8() + "local.dat"), row.ok);
  EXPECT_EQ(server.ConnectionCount(), row.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChunkedScriptedTest,
    ::testing::Values(
        ChunkedRow{"extensions_and_trailers", kChunked + kGood, true, "hello, world", "", 1},
        ChunkedRow{"names_in_lower_case",
                   "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked \r\n\r\n" + kGood, true,
                   "hello, world", "", 1},
        ChunkedRow{"trailers_kept_apart",
                   kChunked + "3\r\nabc\r\n0\r\nContent-Length: 99\r\nX-Sum: 1\r\n\r\n", true,
                   "abc", "", 1},
        ChunkedRow{"one_byte_chunks", kChunked + "1\r\na\r\n1\r\nb\r\n1\r\nc\r\n0\r\n\r\n", true,
                   "abc", "", 1},
        ChunkedRow{
            "connection_close_honoured",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + kGood,
            true, "hello, world", "", 2},
        ChunkedRow{"size_not_hex", kChunked + "5\r\nhello\r\nzz\r\nabc\r\n0\r\n\r\n", false,
                   "hello", "bad chunked framing: a chunk size that is not a hexadecimal", 2},
        ChunkedRow{"data_overruns_its_size", kChunked + "3\r\nhello\r\n0\r\n\r\n", false, "hel",
                   "bad chunked framing: no CR LF after a chunk's data", 2},
        ChunkedRow{"endless_size_line", kChunked + "5" + std::string(2000, '0'), false, "",
                   "bad chunked framing: a chunk size line over 1024 bytes", 2},
        ChunkedRow{"chunk_beyond_free_space", kChunked + "FFFFFFFFFFFFFFF\r\nabc", false, "",
                   "larger than the free space", 2},
        ChunkedRow{"bytes_after_the_last_chunk", kChunked + kGood + "HTTP/1.1 200 OK\r\n", false,
                   "hello, world", "", 2},
        // As a Content-Length of 0 fails; a failed answer ends its connection.
        ChunkedRow{"empty_body", kChunked + "0\r\n\r\n", false, "", "", 2},
        // Framed twice: refused before the file is touched.
        ChunkedRow{
            "length_and_chunked",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + kGood,
            false, kOldContent, "both by Content-Length and as chunked", 2},
        ChunkedRow{"other_coding",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + kGood, false,
                   kOldContent, "transfer coding other than chunked", 2}),
    testing::RowName());

// A body cut off by the server fails like a short Content-Length body:
// the file keeps what arrived, and no reason is made up.
TEST(ChunkedScripted, ABodyCutShortFailsKeepingWhatArrived) {
  ScriptedServer server(
      [](ScriptedConnection& c) { c.Write(kChunked + "5\r\nhello\r\n8\r\nwor"); });
  TempDir dir;
  auto outcome = testing::FetchInto(dir, server.Url("/f.dat"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, "hellowor");
  EXPECT_EQ(outcome.received, 8);
}

// Each chunk is checked against the room as its size line arrives, so a
// body larger than the disk fails at that line, not when the disk is full.
TEST(ChunkedScripted, TheRoomIsSharedByAllChunks) {
  ScriptedServer server([](ScriptedConnection& c) {
    c.Write(kChunked + "5\r\nhello\r\n");
    c.Write("7FFFFFFFFFFFFFF\r\n");
    c.Sleep(5000);
  });
  TempDir dir;
  auto outcome = testing::FetchInto(dir, server.Url("/f.dat"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, "hello");
  EXPECT_LT(outcome.seconds, 4.0);
}

}  // namespace
}  // namespace kestrel
