// IEAdList against a scripted server: the exact request it sends, and what
// each kind of answer leaves in the local file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fetch_fixture.h"
#include "testing/scripted_server.h"

namespace kestrel {
namespace {

using testing::FetchInto;
using testing::kOldContent;
using testing::ScriptedConnection;
using testing::ScriptedServer;
using testing::TempDir;

// The script holds its own copy of the bytes, so a caller may pass a temporary. It writes once and
// returns, which is what ends the connection.
ScriptedServer::Script Answer(const std::string& bytes) {
  return [bytes](ScriptedConnection& c) { c.Write(bytes); };
}

// Each entry in `fields` must bring its own CRLF, because the last CRLF added here is the blank
// line that ends the header. With empty `fields` the result is the first line and the blank line,
// as the no_length row needs.
std::string Head(const std::string& first_line, const std::string& fields) {
  return first_line + "\r\n" + fields + "\r\n";
}

// A header of exactly `size` bytes with status 200 and the given length,
// padded with a filler field.
std::string HeaderOfSize(size_t size, size_t length) {
  // `start` already counts the filler's name and colon. For a length of 20 it is 39 bytes.
  std::string start = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nX:";
  // The 4 stands for the closing CRLF CRLF. A size of 1024 gives 1024 - 39 - 4 = 981 filler
  // characters, and 1025 gives 982. `size` must be at least `start.size() + 4`, or the unsigned
  // subtraction wraps to a huge count.
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// What the local file holds after the fetch: its old content, all 20 bytes of kBody, or the first
// 10 of them.
enum class Local { kUntouched, kBody, kHalfBody };

struct Row {
  const char* name;
  std::string response;  // sent in one write, then the server closes
  bool ok;
  // Set apart from `ok` because a failed fetch can still leave bytes behind: the chunked row fails
  // with the whole body in the file.
  Local local;
  FetchError error;  // why it failed, kNone when it did not
};

// Shown in test listings instead of the raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// No character repeats, so a lost, doubled or shifted piece changes the comparison. The length is
// repeated by hand in kLen and, as hexadecimal 14, in the chunked row.
const std::string kBody = "0123456789abcdefghij";  // 20 bytes

class FailureTableTest : public ::testing::TestWithParam<Row> {};

TEST_P(FailureTableTest, ResultAndLocalFile) {
  const Row& row = GetParam();
  ScriptedServer server(Answer(row.response));
  TempDir dir;
  auto outcome = FetchInto(dir, server.Url("/f.dat"));
  EXPECT_EQ(outcome.ok, row.ok);
  EXPECT_EQ(outcome.failure.Error, row.error) << outcome.reason;
  // A failure must come with a text and a success must not.
  EXPECT_EQ(outcome.reason.empty(), row.ok) << outcome.reason;
  // A status is told as the server sent it.
  if (row.error == FetchError::kStatus) {
    // "HTTP/1.1 " is 9 characters long, so the three after it are the code: "HTTP/1.1 404 Not
    // Found" gives "404".
    EXPECT_NE(outcome.reason.find("HTTP status " + row.response.substr(9, 3)), std::string::npos)
        << outcome.reason;
  }
  ASSERT_TRUE(outcome.exists);
  switch (row.local) {
    case Local::kUntouched:
      EXPECT_EQ(outcome.content, kOldContent);
      // In most of these rows the body comes in the same write as the header, yet none of it may
      // be counted once the header is turned down.
      EXPECT_EQ(outcome.received, 0);
      break;
    case Local::kBody:
      EXPECT_EQ(outcome.content, kBody);
      break;
    // Reached in two ways: 10 of 20 announced bytes arrive, or 20 arrive where 10 were announced.
    case Local::kHalfBody:
      EXPECT_EQ(outcome.content, kBody.substr(0, 10));
      break;
  }
  if (row.local != Local::kUntouched) {
    // The counter covers just the bytes that reach the file. The chunk size line is left out, and
    // so are the 10 bytes beyond a Content-Length of 10.
    EXPECT_EQ(outcome.received, static_cast<int32_t>(outcome.content.size()));
  }
}

const std::string kLen = "Content-Length: 20\r\n";

// Several rows work as pairs around a limit. Headers of 1024 and 1025 bytes differ by one filler
// character. The digits rows both spell the value 20, with 27 zeros before it (29 digits,
// accepted) or 29 (31 digits, refused), so the digit count decides and not the value. In
// length_after_other_fields, a search that matched the tail of X-Content-Length would take 5 for
// the length.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTableTest,
    ::testing::Values(
        Row{"ok", Head("HTTP/1.1 200 OK", kLen) + kBody, true, Local::kBody, FetchError::kNone},
        Row{"partial_206", Head("HTTP/1.1 206 Partial Content", kLen) + kBody, false,
            Local::kUntouched, FetchError::kStatus},
        // Every target answers this redirect to /g, so it never ends.
        Row{"redirect_301", Head("HTTP/1.1 301 Moved", kLen + "Location: /g\r\n") + kBody, false,
            Local::kUntouched, FetchError::kRefused},
        Row{"missing_404", Head("HTTP/1.1 404 Not Found", kLen) + kBody, false, Local::kUntouched,
            FetchError::kStatus},
        Row{"error_500", Head("HTTP/1.1 500 Oops", kLen) + kBody, false, Local::kUntouched,
            FetchError::kStatus},
        Row{"version_1_0", Head("HTTP/1.0 200 OK", kLen) + kBody, true, Local::kBody,
            FetchError::kNone},
        Row{"no_length", Head("HTTP/1.1 200 OK", "") + kBody, false, Local::kUntouched,
            FetchError::kBadLength},
        // The data of a chunk arrive; the server closes before the last chunk.
        Row{"chunked", Head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "14\r\n" + kBody,
            false, Local::kBody, FetchError::kClosed},
        Row{"lower_case_name", Head("HTTP/1.1 200 OK", "content-length: 20\r\n") + kBody, true,
            Local::kBody, FetchError::kNone},
        Row{"zero_length", Head("HTTP/1.1 200 OK", "Content-Length: 0\r\n") + kBody, false,
            Local::kUntouched, FetchError::kBadLength},
        Row{"negative_length", Head("HTTP/1.1 200 OK", "Content-Length: -20\r\n") + kBody, false,
            Local::kUntouched, FetchError::kBadLength},
        Row{"not_a_number", Head("HTTP/1.1 200 OK", "Content-Length: many\r\n") + kBody, false,
            Local::kUntouched, FetchError::kBadLength},
        Row{"digits_31",
            Head("HTTP/1.1 200 OK", "Content-Length: " + std::string(29, '0') + "20\r\n") + kBody,
            false, Local::kUntouched, FetchError::kBadLength},
        Row{"digits_29_fit",
            Head("HTTP/1.1 200 OK", "Content-Length: " + std::string(27, '0') + "20\r\n") + kBody,
            true, Local::kBody, FetchError::kNone},
        Row{"no_space_after_colon", Head("HTTP/1.1 200 OK", "Content-Length:20\r\n") + kBody, true,
            Local::kBody, FetchError::kNone},
        Row{"tab_after_colon", Head("HTTP/1.1 200 OK", "Content-Length:\t 20\r\n") + kBody, true,
            Local::kBody, FetchError::kNone},
        Row{"length_after_other_fields",
            Head("HTTP/1.1 200 OK", "Server: x\r\nX-Content-Length: 5\r\n" + kLen) + kBody, true,
            Local::kBody, FetchError::kNone},
        Row{"header_1024_bytes", HeaderOfSize(1024, 20) + kBody, true, Local::kBody,
            FetchError::kNone},
        Row{"header_1025_bytes", HeaderOfSize(1025, 20) + kBody, false, Local::kUntouched,
            FetchError::kBadHeader},
        Row{"header_not_ended", "HTTP/1.1 200 OK\r\n" + kLen, false, Local::kUntouched,
            FetchError::kClosed},
        Row{"short_status_line", "HTTP/1.1 20\r\n\r\n", false, Local::kUntouched,
            FetchError::kBadHeader},
        Row{"close_after_half", Head("HTTP/1.1 200 OK", kLen) + kBody.substr(0, 10), false,
            Local::kHalfBody, FetchError::kClosed},
        // Only the announced length is taken; what follows fails the fetch.
        Row{"more_than_announced", Head("HTTP/1.1 200 OK", "Content-Length: 10\r\n") + kBody, false,
            Local::kHalfBody, FetchError::kExcess}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DownloadScripted, SendsExactlyTheRequestLines) {
  ScriptedServer server(Answer(Head("HTTP/1.1 200 OK", kLen) + kBody));
  TempDir dir;
  // Spaces become %20, the query stays, code page 936 bytes go out raw,
  // and the Host line never carries the port.
  auto outcome = FetchInto(dir, server.Url("/rel/a b\xB8\xFC.dat?x=1 2"));
  EXPECT_TRUE(outcome.ok);
  // Stops the test here if nothing was recorded, since the next check indexes the list.
  ASSERT_EQ(server.Requests().size(), 1u);
  // Comparing the whole text also pins the order of the fields, the missing space after each colon
  // and the closing blank line.
  EXPECT_EQ(server.Requests()[0],
            "GET /rel/a%20b\xB8\xFC.dat?x=1%202 HTTP/1.1\r\n"
            "Host:127.0.0.1\r\n"
            "Accept:*/*\r\n"
            "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Connection:Keep-Alive\r\n"
            "\r\n");
}

TEST(DownloadScripted, RefusedConnectionIsTriedTwiceTwoSecondsApart) {
  TempDir dir;
  auto outcome = FetchInto(
      dir, "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/f.dat");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, kOldContent);
  // A refusal on loopback comes back almost at once, so the elapsed time is the pause between the
  // attempts. The bound sits a little under two seconds to allow for timer rounding.
  EXPECT_GE(outcome.seconds, 1.9);
  EXPECT_EQ(outcome.failure.Error, FetchError::kConnect);
  EXPECT_NE(outcome.reason.find("could not connect to 127.0.0.1:"), std::string::npos)
      << outcome.reason;
  EXPECT_NE(outcome.reason.find(": Connection refused"), std::string::npos) << outcome.reason;
}

TEST(DownloadScripted, EmptyHostFailsWithoutTouchingTheFile) {
  TDownloadLimits quick;
  // Keeps the test short even if an address got as far as the connect retry.
  quick.ConnectRetryDelayMs = 10;
  // In turn: no scheme, a host with no slash after it, and nothing between the slashes where the
  // host belongs.
  for (const char* url : {"a/b", "http://hostonly", "http:///f.dat"}) {
    TempDir dir;
    auto outcome = FetchInto(dir, url, quick);
    EXPECT_FALSE(outcome.ok) << url;
    EXPECT_EQ(outcome.content, kOldContent) << url;
    EXPECT_EQ(outcome.failure.Error, FetchError::kNoHost) << url;
  }
}

TEST(DownloadScripted, ServerThatNeverAnswersFailsAfterTheReceiveTimeOut) {
  // The sleep outlasts the 40 s upper bound below, so a server that closes cannot be what ends a
  // passing fetch.
  ScriptedServer server([](ScriptedConnection& c) { c.Sleep(60000); });
  TempDir dir;
  auto outcome = FetchInto(dir, server.Url("/f.dat"));  // the product's 10 s
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, kOldContent);
  EXPECT_GE(outcome.seconds, 9.0);
  EXPECT_LT(outcome.seconds, 40.0);
  EXPECT_EQ(outcome.failure.Error, FetchError::kTimedOut);
  EXPECT_NE(outcome.reason.find("timed out: no data from 127.0.0.1:"), std::string::npos)
      << outcome.reason;
  EXPECT_NE(outcome.reason.find(" for 10 s"), std::string::npos) << outcome.reason;
}

TEST(DownloadScripted, StopDuringALargeBodyKeepsWhatWasWritten) {
  const size_t length = 512 * 1024 * 1024;
  // Declared before the server, whose script refers to it, so that it is destroyed after the
  // server.
  std::atomic<bool> release{false};
  ScriptedServer server([&](ScriptedConnection& c) {
    c.Write(Head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(length) + "\r\n"));
    std::string piece(64 * 1024, 's');
    // Ends when the test sets `release` or when a write reports failure.
    while (!release && c.Write(piece)) {
    }
  });
  TempDir dir;
  testing::WriteNative(dir.Path() + "big.dat", kOldContent);
  IEAdList client;
  client.SetUrl(server.Url("/big.dat"));
  // Starts as true so that only a false result from Download can satisfy the check. The fetch
  // thread writes it and this thread reads it after the join, so it needs no lock.
  bool ok = true;
  std::thread fetch([&] { ok = client.Download(dir.Path8() + "big.dat"); });
  int64_t taken = 0;
  // Taking the count resets it, so the takes are summed. Waiting for 1 MiB makes sure the stop
  // falls in the middle of the body.
  while (taken < 1024 * 1024) {
    taken += client.TakeReceivedBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag is shared by the whole process. It stays set until the fetch has returned, and is
  // then cleared so that later tests do not start with it set.
  StopFlag = 1;
  fetch.join();
  StopFlag = 0;
  release = true;
  // Picks up what arrived between the last poll and the stop; without it the total could fall
  // short of the file's size.
  taken += client.TakeReceivedBytes();
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.GetFailure().Error, FetchError::kStopped);
  std::string content = dir.Read("big.dat");
  EXPECT_GE(content.size(), 1024u * 1024u);
  EXPECT_LT(content.size(), length);
  EXPECT_EQ(content, std::string(content.size(), 's'));
  EXPECT_EQ(taken, static_cast<int64_t>(content.size()));
}

TEST(DownloadScripted, CounterSumsOverFetchesUntilTaken) {
  ScriptedServer server(Answer(Head("HTTP/1.1 200 OK", kLen) + kBody));
  TempDir dir;
  IEAdList client;
  for (int i = 0; i < 3; ++i) {
    client.SetUrl(server.Url("/f.dat"));
    ASSERT_TRUE(client.Download(dir.Path8() + "f.dat"));
  }
  // Three fetches of 20 bytes each. The first take empties the counter, so the second finds 0.
  EXPECT_EQ(client.TakeReceivedBytes(), 60);
  EXPECT_EQ(client.TakeReceivedBytes(), 0);
}

TEST(DownloadScripted, ConnectSucceedsOnTheSecondAttempt) {
  // Nothing listens at first; a listener appears well inside the pause.
  int port = testing::UnusedLoopbackPort();
  std::thread late([port] {
    // The first attempt is refused before this ends, and the second comes about two seconds after
    // it, when the port is listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    int conn = ::accept(fd, nullptr, nullptr);
    // The request is read though its content is unused: closing a socket with unread input can
    // reset the connection and lose the answer.
    char request[512];
    ::recv(conn, request, sizeof request, 0);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(conn);
    ::close(fd);
  });
  TempDir dir;
  auto outcome = FetchInto(dir, "http://127.0.0.1:" + std::to_string(port) + "/f.dat");
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  late.join();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.content, "hi");
}

}  // namespace
}  // namespace kestrel
