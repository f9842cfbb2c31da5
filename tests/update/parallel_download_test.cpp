// The download phase with several files in flight: the window's codes stay
// in list order, every connection counts, a failure or a stop ends the
// phase with the files already in, and one connection gives exactly the
// requests of a plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/Download.h"
#include "support/md5_digest.h"
#include "testing/recording_target.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedServer;
using Strings = std::vector<std::string>;

std::string BodyOf(const std::string& name) {
  std::string body;
  while (body.size() < 30000) body += name + std::to_string(body.size()) + ";";
  return body;
}

// A release of `count` files f00, f01, ... served over kept-alive
// connections. Each answer may be held back by `hold` (given the target);
// the server records how many requests were being answered at once.
class ParallelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { StopFlag = 0; }
  void TearDown() override { StopFlag = 0; }

  void Release(int count, int connections) {
    std::string section;
    for (int i = 0; i < count; ++i) {
      const std::string name = Name(i);
      names.push_back(name);
      section += name + "=" + Md5OfBytes(BodyOf(name)) + "\n";
    }
    std::string server_section =
        connections > 0 ? "[server]\nconnections=" + std::to_string(connections) + "\n" : "";
    dir.Write("UpdateTemp/update.dat", "[update]\n" + section + server_section);
  }

  static std::string Name(int i) {
    return std::string("f") + char('0' + i / 10) + char('0' + i % 10);
  }

  void Serve(ScriptedConnection& c) {
    do {
      const std::string asked = c.Target();
      const std::string name = asked.substr(asked.rfind('/') + 1);
      const int now = ++busy;
      for (int seen = max_busy.load(); now > seen && !max_busy.compare_exchange_weak(seen, now);) {
      }
      bool ok = true;
      if (hold) ok = hold(c, name);
      --busy;
      if (!ok) return;
      if (missing.count(name)) {
        if (!c.Write(ScriptedServer::Response(404, "no"))) return;
      } else if (refused.count(name)) {
        // A coding the client refuses, with a reason of its own.
        c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
        return;
      } else if (!c.Write(ScriptedServer::Response(200, BodyOf(name)))) {
        return;
      }
    } while (c.NextRequest());
  }

  void Run() {
    engine.SetServerUrl(server.Url("/"));
    engine.SetListValueForTest("rel");
    engine.DownloadThreadBody();
  }

  Strings Announced() const {
    Strings out;
    for (const testing::Recorded& r : target.Snapshot())
      if (r.code == NotifyCode::kFileStarts) out.push_back(r.name);
    return out;
  }

  std::vector<NotifyCode> Expected(size_t announced, NotifyCode last) const {
    std::vector<NotifyCode> codes{NotifyCode::kDownloadStarts};
    codes.insert(codes.end(), announced, NotifyCode::kFileStarts);
    codes.push_back(last);
    return codes;
  }

  Strings Targets() const {
    Strings out;
    for (const std::string& head : server.Requests()) {
      size_t start = head.find(' ') + 1;
      out.push_back(head.substr(start, head.find(' ', start) - start));
    }
    return out;
  }

  bool Staged(const std::string& name) const {
    return dir.Exists("UpdateTemp/update/" + name) &&
           dir.Read("UpdateTemp/update/" + name) == BodyOf(name);
  }

  // Holds each answer until `n` requests are being answered at once (or a
  // few seconds passed), so that the test sees whether n were in flight.
  void HoldUntilInFlight(int n) {
    hold = [this, n](ScriptedConnection& c, const std::string&) {
      for (int i = 0; i < 500 && busy < n; ++i) c.Sleep(10);
      return true;
    };
  }

  testing::TempDir dir;
  testing::RecordingTarget target;
  TUpdate engine{&target, dir.Path8()};
  Strings names;
  std::set<std::string> missing;
  std::set<std::string> refused;
  std::function<bool(ScriptedConnection&, const std::string&)> hold;
  std::atomic<int> busy{0};
  std::atomic<int> max_busy{0};
  ScriptedServer server{[this](ScriptedConnection& c) { Serve(c); }};
};

TEST_F(ParallelDownloadTest, UpToNInFlightWithTheCodesInListOrder) {
  Release(12, 4);
  HoldUntilInFlight(4);
  engine.TakeReceivedBytes();
  Run();
  EXPECT_EQ(target.Codes(), Expected(12, NotifyCode::kDownloadComplete));
  EXPECT_EQ(Announced(), names);
  EXPECT_EQ(max_busy, 4);
  EXPECT_LE(server.ConnectionCount(), 4);
  int64_t total = 0;
  for (const std::string& name : names) {
    EXPECT_TRUE(Staged(name)) << name;
    total += static_cast<int64_t>(BodyOf(name).size());
  }
  // The counter the window's speed display reads sums every connection.
  EXPECT_EQ(engine.TakeReceivedBytes(), total);
}

TEST_F(ParallelDownloadTest, WithoutASettingEightAreInFlight) {
  Release(16, 0);
  HoldUntilInFlight(8);
  Run();
  EXPECT_EQ(target.Codes(), Expected(16, NotifyCode::kDownloadComplete));
  EXPECT_EQ(max_busy, 8);
}

// f01 fails at once, three times; the files already in flight on the
// other connections finish and stay, and nothing after them is asked for.
TEST_F(ParallelDownloadTest, OneFileFailingWhileTheOthersFinish) {
  Release(10, 4);
  missing.insert("f01");
  hold = [this](ScriptedConnection& c, const std::string& name) {
    if (!missing.count(name)) c.Sleep(400);
    return true;
  };
  Run();
  const Strings announced = Announced();
  EXPECT_EQ(target.Codes(), Expected(announced.size(), NotifyCode::kDownloadFailed));
  EXPECT_EQ(announced, (Strings{"f00", "f01", "f02", "f03"}));
  for (const char* name : {"f00", "f02", "f03"}) EXPECT_TRUE(Staged(name)) << name;
  EXPECT_FALSE(dir.Exists("UpdateTemp/update/f01"));
  Strings targets = Targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/rel/update/f01"), 3);
  for (const std::string& t : targets) EXPECT_LE(t, "/rel/update/f03") << t;
}

// The phase's reason is the failed file's, though the files in flight on
// the other connections arrive after it.
TEST_F(ParallelDownloadTest, TheFailedFilesReasonOutlivesTheFetchesAfterIt) {
  Release(4, 4);
  refused.insert("f00");
  hold = [this](ScriptedConnection& c, const std::string& name) {
    if (!refused.count(name)) {
      c.Sleep(400);
    } else {  // refused only once all four are in flight
      for (int i = 0; i < 500 && busy < 4; ++i) c.Sleep(10);
    }
    return true;
  };
  Run();
  EXPECT_EQ(target.Codes().back(), NotifyCode::kDownloadFailed);
  for (const char* name : {"f01", "f02", "f03"}) EXPECT_TRUE(Staged(name)) << name;
  EXPECT_EQ(engine.GetProblem(),
            "f00 from " + server.Url("/") + "rel/update/f00: a transfer coding other than chunked");
}

// A stop with four files in flight: every transfer ends, the files that
// were complete stay, and no further entry is announced or asked for.
TEST_F(ParallelDownloadTest, StopWithFilesInFlight) {
  Release(12, 4);
  hold = [this](ScriptedConnection& c, const std::string& name) {
    if (name < "f02") return true;  // these two arrive whole
    const std::string body = BodyOf(name);
    std::string head = ScriptedServer::Response(200, body);
    head.resize(head.size() - body.size());
    if (!c.Write(head + body.substr(0, 100))) return false;
    if (busy >= 4) StopFlag = 1;
    c.Trickle(body.substr(100), 100, 50);  // ended by the client's stop
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const Strings announced = Announced();
  EXPECT_EQ(target.Codes(), Expected(announced.size(), NotifyCode::kDownloadFailed));
  EXPECT_TRUE(Staged("f00"));
  EXPECT_TRUE(Staged("f01"));
  for (const std::string& t : Targets())
    EXPECT_TRUE(std::find(announced.begin(), announced.end(), t.substr(t.rfind('/') + 1)) !=
                announced.end())
        << t;
  EXPECT_LT(announced.size(), names.size());
}

// One connection: the requests are exactly those of one fetch after the
// other, byte for byte, each one sent only after the one before has been
// answered, all over one kept-alive connection.
TEST_F(ParallelDownloadTest, OneConnectionGivesThePlainSequence) {
  Release(5, 1);
  Run();
  EXPECT_EQ(target.Codes(), Expected(5, NotifyCode::kDownloadComplete));
  EXPECT_EQ(max_busy, 1);
  EXPECT_EQ(server.ConnectionCount(), 1);
  Strings expected;
  for (const std::string& name : names)
    expected.push_back("GET /rel/update/" + name +
                       " HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\n"
                       "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                       "Connection:Keep-Alive\r\n\r\n");
  EXPECT_EQ(server.Requests(), expected);
}

}  // namespace
}  // namespace kestrel
