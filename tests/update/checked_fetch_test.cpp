// The checked fetch over a fake fetch function that writes real files:
// which attempts are made in which order, the result, and what is left in
// the folder when the run settles, fails or stops.
#include "update/checked_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/files.h"
#include "support/md5_digest.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

constexpr int kAttempts = 3;

// The body a file should have: long enough to reach the digest in several
// pieces, different per file so that a mixed-up check shows.
std::string GoodBody(const std::string& url) {
  std::string body;
  while (body.size() < 50000) body += url + ":" + std::to_string(body.size()) + ";";
  return body;
}

// Answers each URL from its script, one letter an attempt, then 'G': a
// good ('G') or damaged ('D') body is written to the file and handed to
// the sink in pieces; a lost one ('L') writes nothing and fails.
class FakeServer {
 public:
  explicit FakeServer(std::map<std::string, std::string> scripts) : scripts_(std::move(scripts)) {}
  bool Fetch(const std::string& url, const std::string& local_path,
             const CheckedFetch::BodySink& sink) {
    calls_ += calls_.empty() ? url : " " + url;
    std::string& script = scripts_[url];
    const char answer = script.empty() ? 'G' : script.front();
    if (!script.empty()) script.erase(0, 1);
    if (answer == 'L') return false;
    std::string body = GoodBody(url);
    if (answer == 'D') body[body.size() / 2] ^= 1;
    if (!platform::WriteWholeFile(local_path, body)) return false;
    for (size_t at = 0; at < body.size(); at += 4096) {
      sink(body.data() + at, std::min<size_t>(4096, body.size() - at));
    }
    return true;
  }
  const std::string& Calls() const { return calls_; }

 private:
  std::map<std::string, std::string> scripts_;
  std::string calls_;
};

CheckedFetch Over(FakeServer& server) {
  return CheckedFetch(kAttempts, [&server](const std::string& url, const std::string& path,
                                           const CheckedFetch::BodySink& sink) {
    return server.Fetch(url, path, sink);
  });
}

struct Row {
  const char* label;
  const char* a;      // the answers for a in turn: Good, Damaged, Lost
  const char* b;      // the same for b; then Good
  bool stop_after_a;  // the run stops before b, as on a stop request
  const char* calls;
  bool complete;
  const char* a_left;  // what is left of each file: "intact" or "nothing"
  const char* b_left;
  const char* failure;  // the file a failed run names, and how it failed
};

// clang-format off
const Row kRows[] = {
    {"both intact", "G", "G", false, "a b", true, "intact", "intact", ""},
    {"a damaged, fetched again after b", "D", "", false, "a b a", true, "intact", "intact", ""},
    {"b damaged, fetched again at the end", "", "D", false, "a b b", true, "intact", "intact", ""},
    {"a damaged every time: b kept", "DDD", "", false, "a b a a", false, "nothing", "intact", "a mismatch"},
    {"a damaged every time, b damaged", "DDD", "D", false, "a b a a", false, "nothing", "nothing", "a mismatch"},
    {"a in at its second attempt: one left", "LDD", "", false, "a a b a", false, "nothing", "intact", "a mismatch"},
    {"a in at its second, right at its third", "LDG", "", false, "a a b a", true, "intact", "intact", ""},
    {"a never arrives", "LLL", "", false, "a a a", false, "nothing", "nothing", "a lost"},
    {"a damaged, then lost", "DLL", "", false, "a b a a", false, "nothing", "intact", "a lost"},
    {"stopped with a intact", "G", "", true, "a", false, "intact", "nothing", ""},
    {"stopped with a damaged: not fetched again", "D", "", true, "a", false, "nothing", "nothing", ""},
};
// clang-format on

// What the download loop does: each file in turn, Abandon on the first
// failure or a stop, Settle after the last.
bool RunLikeTheDownload(CheckedFetch& checks, const testing::TempDir& dir, bool stop_after_a) {
  const std::string base = dir.Path8();
  if (!checks.Fetch("a", base + "a", Md5OfBytes(GoodBody("a"))) || stop_after_a) {
    checks.Abandon();
    return false;
  }
  if (!checks.Fetch("b", base + "b", Md5OfBytes(GoodBody("b")))) {
    checks.Abandon();
    return false;
  }
  return checks.Settle();
}

// "url mismatch" or "url lost"; "" when no failure was recorded.
std::string Named(const CheckedFetch::Failure& failure) {
  if (failure.url.empty()) return "";
  return failure.url + (failure.mismatch ? " mismatch" : " lost");
}

// "nothing", "intact" or, where a check was missed, "damaged".
std::string Left(const testing::TempDir& dir, const std::string& name) {
  if (!dir.Exists(name)) return "nothing";
  return dir.Read(name) == GoodBody(name) ? "intact" : "damaged";
}

TEST(CheckedFetchTest, EachFileIsHeldToItsDigestWhileTheNextArrives) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    testing::TempDir dir;
    FakeServer server({{"a", row.a}, {"b", row.b}});
    CheckedFetch checks = Over(server);
    EXPECT_EQ(RunLikeTheDownload(checks, dir, row.stop_after_a), row.complete);
    EXPECT_EQ(server.Calls(), row.calls);
    EXPECT_EQ(Left(dir, "a"), row.a_left);
    EXPECT_EQ(Left(dir, "b"), row.b_left);
    EXPECT_EQ(Named(checks.LastFailure()), row.failure);
  }
}

// Over many files each check still finishes one file late, on alternating
// streams: a damaged file anywhere is fetched again right after its
// successor, and nothing else is fetched twice.
TEST(CheckedFetchTest, ALongRunRetriesOnlyTheDamagedFiles) {
  testing::TempDir dir;
  FakeServer server({{"f3", "D"}, {"f4", "D"}, {"f7", "D"}});
  CheckedFetch checks = Over(server);
  for (int i = 0; i < 8; ++i) {
    const std::string url = "f" + std::to_string(i);
    ASSERT_TRUE(checks.Fetch(url, dir.Path8() + url, Md5OfBytes(GoodBody(url)))) << url;
  }
  EXPECT_TRUE(checks.Settle());
  EXPECT_EQ(server.Calls(), "f0 f1 f2 f3 f4 f3 f5 f4 f6 f7 f7");
  for (int i = 0; i < 8; ++i) {
    const std::string url = "f" + std::to_string(i);
    EXPECT_EQ(Left(dir, url), "intact") << url;
  }
}

}  // namespace
}  // namespace kestrel
