// IEAdList against servers that misbehave on purpose: each answer must end
// the fetch in bounded time with a false result, and nothing but the
// target file may be written. The limits are shortened so that the table
// runs in seconds; the product's own values only scale the times.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fetch_fixture.h"
#include "testing/scripted_server.h"

namespace kestrel {
namespace {

using testing::FetchInto;
using testing::kOldContent;
using testing::ScriptedConnection;
using testing::ScriptedServer;
using testing::TempDir;

TDownloadLimits ShortLimits() {
  TDownloadLimits limits;
  limits.ReceiveTimeoutMs = 1000;
  limits.ConnectRetryDelayMs = 10;
  limits.HeaderTimeoutMs = 3000;
  limits.RateWindowMs = 2000;
  limits.MinBytesPerSecond = 1024;
  return limits;
}

std::string Header(const std::string& length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n";
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

std::string Repeat(const std::string& piece, int times) {
  std::string bytes;
  for (int i = 0; i < times; ++i) bytes += piece;
  return bytes;
}

std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // Never a header end by chance: the point is bytes with no structure.
  for (size_t pos; (pos = bytes.find("\r\n\r\n")) != std::string::npos;) bytes[pos] = 'x';
  return bytes;
}

// What the local file holds when the fetch has ended.
enum class Local {
  kUntouched,    // still "old": refused before the file was created
  kBodyPrefix,   // recreated, holds a prefix of what the server sent
  kExactLength,  // recreated, holds exactly the announced length
};

struct HostileRow {
  std::string name;
  ScriptedServer::Script script;
  FetchError error;  // why the fetch says it failed
  Local local;
  std::string stream = "";  // body bytes the server sends (for the prefix check)
  size_t announced = 0;
};

std::vector<std::string> FolderEntries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  return names;
}

void RunRow(const HostileRow& row) {
  ScriptedServer server(row.script);
  TempDir dir;
  auto outcome = FetchInto(dir, server.Url("/f.dat"), ShortLimits());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure.Error, row.error) << outcome.reason;
  EXPECT_LT(outcome.seconds, 30.0);
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"local.dat"});
  switch (row.local) {
    case Local::kUntouched:
      EXPECT_EQ(outcome.content, kOldContent);
      break;
    case Local::kBodyPrefix:
      EXPECT_LE(outcome.content.size(), row.stream.size());
      EXPECT_TRUE(row.stream.compare(0, outcome.content.size(), outcome.content) == 0);
      break;
    case Local::kExactLength:
      EXPECT_EQ(outcome.content.size(), row.announced);
      EXPECT_TRUE(row.stream.compare(0, outcome.content.size(), outcome.content) == 0);
      break;
  }
}

ScriptedServer::Script Send(const std::string& bytes) {
  return [bytes](ScriptedConnection& c) { c.Write(bytes); };
}

std::vector<HostileRow> Rows() {
  std::vector<HostileRow> rows;
  rows.push_back({"never_ending_header",
                  [](ScriptedConnection& c) {
                    if (!c.Write("HTTP/1.1 200 OK\r\n")) return;
                    while (c.Write("X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n")) {
                    }
                  },
                  FetchError::kBadHeader, Local::kUntouched});
  // Each byte inside the receive time-out, the whole beyond the header's.
  rows.push_back({"header_trickled",
                  [](ScriptedConnection& c) { c.Trickle(Header("5") + "hello", 1, 400); },
                  FetchError::kHeaderTooSlow, Local::kUntouched});
  const std::string slow = Pattern(100000);
  rows.push_back({"body_trickled",
                  [slow](ScriptedConnection& c) {
                    if (c.Write(Header("100000"))) c.Trickle(slow, 1, 100);
                  },
                  FetchError::kTooSlow, Local::kBodyPrefix, slow});
  const std::string endless = Pattern(5000);
  rows.push_back({"endless_body_beyond_length",
                  [endless](ScriptedConnection& c) {
                    if (!c.Write(Header("1000") + endless)) return;
                    while (c.Write(endless)) {
                    }
                  },
                  // Nothing beyond the length is taken from the socket; the
                  // bytes queued after it fail the fetch.
                  FetchError::kExcess, Local::kExactLength, Repeat(endless, 20), 1000});
  rows.push_back({"length_10e18_short_body", Send(Header("1000000000000000000") + "short"),
                  FetchError::kNoRoom, Local::kUntouched});
  for (const char* length :
       {"-1", "-9223372036854775808", "0x400", "0X1F", "ff", "", "99999999999999999999"}) {
    rows.push_back({std::string("length_") + length, Send(Header(length) + Pattern(1024)),
                    FetchError::kBadLength, Local::kUntouched});
  }
  rows.push_back(
      {"binary_garbage", Send(Garbage(4096, 1)), FetchError::kBadHeader, Local::kUntouched});
  rows.push_back({"garbage_after_status_200",
                  Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + Garbage(4096, 2)),
                  FetchError::kBadHeader, Local::kUntouched});
  rows.push_back({"nul_in_header",
                  Send(std::string("HTTP/1.1 200 OK\r\nContent-Length: \0"
                                   "5\r\n\r\nhello",
                                   43)),
                  FetchError::kBadLength, Local::kUntouched});
  return rows;
}

TEST(HostileServer, EveryRowEndsBoundedAndFalse) {
  for (const HostileRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    RunRow(row);
  }
}

TEST(HostileServer, ResetAtEveryTenthOfTheBody) {
  const std::string body = Pattern(1024 * 1024);
  for (int tenth = 0; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    const size_t cut = body.size() * tenth / 10;
    RunRow({"reset",
            [&body, cut](ScriptedConnection& c) {
              if (c.Write(Header(std::to_string(body.size())) + body.substr(0, cut))) c.Reset();
            },
            FetchError::kClosed, Local::kBodyPrefix, body.substr(0, cut)});
  }
}

TEST(HostileServer, LengthBeyondTheFreeSpaceIsRefusedBeforeTheFile) {
  TempDir probe;
  int64_t free = platform::FreeSpace(probe.Path8());
  ASSERT_GT(free, 0);
  // A margin, so that files other tests delete meanwhile cannot make room.
  std::string length = std::to_string(free + (int64_t{1} << 30));
  RunRow({"beyond_free_space", Send(Header(length) + Pattern(4096)), FetchError::kNoRoom,
          Local::kUntouched});
}

// Lengths past 31 and 32 bits are real file sizes: the file is recreated
// and the fetch fails only because the body ends early. A length kept in
// 32 bits would turn 4 GiB + 1 MiB into 1 MiB and succeed.
TEST(HostileServer, LengthsBeyondThirtyTwoBitsAreKept) {
  TempDir probe;
  const int64_t mib = 1024 * 1024;
  const std::string body = Pattern(static_cast<size_t>(mib));
  for (int64_t length : {int64_t{3} << 30, (int64_t{1} << 32) + mib}) {
    SCOPED_TRACE(length);
    if (platform::FreeSpace(probe.Path8()) < length + mib) GTEST_SKIP() << "not enough space";
    ScriptedServer server(Send(Header(std::to_string(length)) + body));
    TempDir dir;
    auto outcome = FetchInto(dir, server.Url("/f.dat"), ShortLimits());
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.content == body);
    EXPECT_EQ(outcome.received, mib);
  }
}

}  // namespace
}  // namespace kestrel
