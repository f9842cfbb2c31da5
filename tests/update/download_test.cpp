// The download thread against a scripted server: codes, requests, what
// lands in the staging folder, the carried-over files, failures and stops.
#include "net/Download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "support/md5_digest.h"
#include "testing/nginx_server.h"
#include "testing/recording_target.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using enum NotifyCode;

using testing::ScriptedConnection;
using testing::ScriptedServer;

std::string Body(const std::string& seed, size_t size) {
  std::string body;
  while (body.size() < size) body += seed + std::to_string(body.size()) + ";";
  body.resize(size);
  return body;
}

// The request target of each request head, in arrival order.
std::vector<std::string> Targets(const ScriptedServer& server) {
  std::vector<std::string> targets;
  for (const std::string& head : server.Requests()) {
    size_t start = head.find(' ') + 1;
    targets.push_back(head.substr(start, head.find(' ', start) - start));
  }
  return targets;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { StopFlag = 0; }
  void TearDown() override { StopFlag = 0; }

  // Publishes `body` at the URL of relative name `name` (code page 936).
  void Publish(const std::string& name, const std::string& body) {
    // A trail byte 0x5C stays as it is.
    std::string url_name = platform::ReplaceSingleByte(name, '\\', '/');
    std::lock_guard<std::mutex> lock(mutex);
    files["/rel/update/" + url_name] = body;
  }

  // Answers from `files`, 404 otherwise; `script` may take over a request.
  void Serve(ScriptedConnection& conn) {
    std::function<bool(ScriptedConnection&)> take_over;
    std::string body;
    bool found;
    {
      std::lock_guard<std::mutex> lock(mutex);
      take_over = script;
      auto it = files.find(conn.Target());
      found = it != files.end();
      if (found) body = it->second;
    }
    if (take_over && take_over(conn)) return;
    conn.Write(found ? ScriptedServer::Response(200, body)
                     : ScriptedServer::Response(404, "not here"));
  }

  // One connection: these tests pin down the order of a plain loop, which
  // is what one connection must give (parallel_download_test.cpp has the
  // rest).
  void WriteDescription(const std::string& update_section) {
    dir.Write("UpdateTemp/update.dat",
              "[update]\n" + update_section + "[close]\nhost.exe=\n[server]\nconnections=1\n");
  }

  // Runs the download thread's body on this thread.
  void Run() {
    engine.SetServerUrl(server.Url("/"));
    engine.SetListValueForTest("rel");
    engine.DownloadThreadBody();
  }

  std::vector<NotifyCode> Codes() const { return target.Codes(); }
  std::vector<std::string> Announced() const {
    std::vector<std::string> names;
    for (const testing::Recorded& r : target.Snapshot())
      if (r.code == kFileStarts) names.push_back(r.name);
    return names;
  }

  testing::TempDir dir;
  testing::RecordingTarget target;
  TUpdate engine{&target, dir.Path8()};
  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::function<bool(ScriptedConnection&)> script;
  ScriptedServer server{[this](ScriptedConnection& conn) { Serve(conn); }};
};

using CodeList = std::vector<NotifyCode>;
// The codes of a one-file download that ends well or fails.
const CodeList kOneFetched{kDownloadStarts, kFileStarts, kDownloadComplete};
const CodeList kOneFailed{kDownloadStarts, kFileStarts, kDownloadFailed};
using Strings = std::vector<std::string>;

TEST_F(DownloadTest, AllCurrentPostsNothingToUpdateAlone) {
  dir.Write("a.bin", "abc");
  dir.Write("sub/b.bin", "def");
  WriteDescription("a.bin=" + Md5OfBytes("abc") + "\nsub\\b.bin=" + Md5OfBytes("def") + "\n");
  Run();
  EXPECT_EQ(Codes(), CodeList{kNothingToUpdate});
  EXPECT_FALSE(target.Snapshot()[0].sent);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, MissingDescriptionPostsNothingToUpdate) {
  Run();
  EXPECT_EQ(Codes(), CodeList{kNothingToUpdate});
  EXPECT_TRUE(server.Requests().empty());
}

// kDownloadStarts carries the count, each kFileStarts comes before its own file's request,
// and kDownloadComplete closes: sent codes are sent, closing codes posted.
TEST_F(DownloadTest, ThreeFilesAreAnnouncedThenFetchedInOrder) {
  const Strings names{"c.bin", "a.bin", "b.bin"};
  std::string section;
  for (const std::string& name : names) {
    Publish(name, Body(name, 5000));
    section += name + "=" + Md5OfBytes(Body(name, 5000)) + "\n";
  }
  WriteDescription(section);
  std::vector<size_t> requests_at_file_starts;
  target.on_message = [&](const testing::Recorded& r) {
    if (r.code == kFileStarts) requests_at_file_starts.push_back(server.Requests().size());
  };
  Run();
  EXPECT_EQ(Codes(),
            (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kFileStarts, kDownloadComplete}));
  auto log = target.Snapshot();
  EXPECT_EQ(log[0].count, 3);
  EXPECT_TRUE(log[0].sent && log[1].sent && log[2].sent && log[3].sent);
  EXPECT_FALSE(log[4].sent);
  EXPECT_EQ(Announced(), names);
  EXPECT_EQ(requests_at_file_starts, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(Targets(server),
            (Strings{"/rel/update/c.bin", "/rel/update/a.bin", "/rel/update/b.bin"}));
  for (const std::string& name : names)
    EXPECT_EQ(dir.Read("UpdateTemp/update/" + name), Body(name, 5000)) << name;
  EXPECT_EQ(engine.TakeReceivedBytes(), 15000);
}

// Folders are created in the staging folder, the URL uses slashes, and the
// announced name keeps its backslashes. A GBK trail byte 0x5C is part of
// its character: it is neither turned into a slash nor taken for a folder.
TEST_F(DownloadTest, NestedAndChineseNames) {
  const std::string nested = "data\\maps\\a.bin";
  const std::string chinese = "\xCA\xFD\xBE\xDD\\\xCE\xC4\xBC\xFE.bin";  // 数据\文件.bin
  const std::string trail = "\x81\x5C\\x.bin";  // a folder whose name ends in byte 0x5C
  std::string section;
  for (const std::string& name : {nested, chinese, trail}) {
    Publish(name, Body(name, 3000));
    section += name + "=" + Md5OfBytes(Body(name, 3000)) + "\n";
  }
  WriteDescription(section);
  Run();
  EXPECT_EQ(Codes(),
            (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kFileStarts, kDownloadComplete}));
  EXPECT_EQ(Announced(), (Strings{nested, chinese, trail}));
  EXPECT_EQ(Targets(server), (Strings{"/rel/update/data/maps/a.bin",
                                      "/rel/update/\xCA\xFD\xBE\xDD/\xCE\xC4\xBC\xFE.bin",
                                      "/rel/update/\x81\x5C/x.bin"}));
  EXPECT_EQ(dir.Read("UpdateTemp/update/data/maps/a.bin"), Body(nested, 3000));
  EXPECT_EQ(dir.Read("UpdateTemp/update/数据/文件.bin"), Body(chinese, 3000));
  std::string trail_utf8;
  ASSERT_TRUE(platform::Cp936ToUtf8("\x81\x5C", trail_utf8));
  EXPECT_EQ(dir.Read("UpdateTemp/update/" + trail_utf8 + "/x.bin"), Body(trail, 3000));
}

// What an earlier run completed is announced but not fetched again; a
// partial or stale copy is deleted and fetched whole. The last entry being
// complete already still ends with kDownloadComplete.
TEST_F(DownloadTest, StagedCopiesFromAnEarlierRun) {
  const std::string a = Body("a", 4000), b = Body("b", 4000), c = Body("c", 4000);
  Publish("a.bin", a);
  Publish("b.bin", b);
  Publish("c.bin", c);
  dir.Write("UpdateTemp/update/a.bin", a);                  // complete
  dir.Write("UpdateTemp/update/b.bin", b.substr(0, 1000));  // cut short
  dir.Write("UpdateTemp/update/c.bin", c);                  // complete, last
  WriteDescription("a.bin=" + Md5OfBytes(a) + "\nb.bin=" + Md5OfBytes(b) +
                   "\nc.bin=" + Md5OfBytes(c) + "\n");
  Run();
  EXPECT_EQ(Codes(),
            (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kFileStarts, kDownloadComplete}));
  EXPECT_EQ(Announced(), (Strings{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(Targets(server), Strings{"/rel/update/b.bin"});
  EXPECT_EQ(dir.Read("UpdateTemp/update/b.bin"), b);
}

// A second run on the same engine starts from a fresh list: the count is
// not doubled, and everything the first run staged is reused.
TEST_F(DownloadTest, ASecondRunReusesWhatTheFirstFetched) {
  Publish("a.bin", "first");
  Publish("b.bin", "second");
  WriteDescription("a.bin=" + Md5OfBytes("first") + "\nb.bin=" + Md5OfBytes("second") + "\n");
  Run();
  Run();
  EXPECT_EQ(Codes(), (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadComplete,
                               kDownloadStarts, kFileStarts, kFileStarts, kDownloadComplete}));
  EXPECT_EQ(target.Snapshot()[4].count, 2);
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Three attempts in a row, then kDownloadFailed: the entries after it are never
// requested and nothing is posted after kDownloadFailed.
TEST_F(DownloadTest, AFileFailingThreeTimesEndsThePhase) {
  Publish("a.bin", "aaa");
  Publish("c.bin", "ccc");
  WriteDescription("a.bin=" + Md5OfBytes("aaa") + "\nb.bin=" + Md5OfBytes("bbb") +
                   "\nc.bin=" + Md5OfBytes("ccc") + "\n[server]\nconnections=1\n");
  engine.SetServerUrl(server.Url("/"));
  engine.SetListValueForTest("rel");
  ASSERT_TRUE(engine.StartDownload());
  EXPECT_TRUE(engine.IsDownloading());
  ASSERT_TRUE(target.WaitForCode(kDownloadFailed));
  for (int i = 0; i < 2000 && engine.IsDownloading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(engine.IsDownloading());
  EXPECT_EQ(Codes(), (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed}));
  EXPECT_EQ(Targets(server), (Strings{"/rel/update/a.bin", "/rel/update/b.bin", "/rel/update/b.bin",
                                      "/rel/update/b.bin"}));
  EXPECT_FALSE(dir.Exists("UpdateTemp/update/c.bin"));
}

TEST_F(DownloadTest, BusyEndsWithTheLastEntry) {
  Publish("a.bin", "aaa");
  WriteDescription("a.bin=" + Md5OfBytes("aaa") + "\n");
  engine.SetServerUrl(server.Url("/"));
  engine.SetListValueForTest("rel");
  ASSERT_TRUE(engine.StartDownload());
  ASSERT_TRUE(target.WaitForCode(kDownloadComplete));
  for (int i = 0; i < 2000 && engine.IsDownloading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(engine.IsDownloading());
}

// A stop raised while an entry is handled ends the phase before the next
// entry: kDownloadFailed and no further request.
TEST_F(DownloadTest, StopBetweenEntries) {
  Publish("b.bin", "bbb");
  dir.Write("UpdateTemp/update/a.bin", "aaa");  // complete: handled without a request
  WriteDescription("a.bin=" + Md5OfBytes("aaa") + "\nb.bin=" + Md5OfBytes("bbb") + "\n");
  target.on_message = [](const testing::Recorded& r) {
    if (r.code == kFileStarts) StopFlag = 1;
  };
  Run();
  EXPECT_EQ(Codes(), kOneFailed);
  EXPECT_EQ(Announced(), Strings{"a.bin"});
  EXPECT_TRUE(server.Requests().empty());
}

// A stop during a transfer fails the running attempt; the two attempts
// left still reach the server and fail on the raised flag; then kDownloadFailed and
// the entries after it are not requested.
TEST_F(DownloadTest, StopDuringATransfer) {
  const std::string big = Body("big", 200000);
  Publish("b.bin", "bbb");
  WriteDescription("a.bin=" + Md5OfBytes(big) + "\nb.bin=" + Md5OfBytes("bbb") + "\n");
  {
    std::lock_guard<std::mutex> lock(mutex);
    script = [&big](ScriptedConnection& conn) {
      if (conn.Target() != "/rel/update/a.bin") return false;
      std::string response = ScriptedServer::Response(200, big);
      size_t head = response.size() - big.size();
      conn.Write(response.substr(0, head + 1000));
      StopFlag = 1;
      conn.Trickle(response.substr(head + 1000, 20000), 1000, 20);
      return true;
    };
  }
  Run();
  EXPECT_EQ(Codes(), kOneFailed);
  EXPECT_EQ(Targets(server), Strings(3, "/rel/update/a.bin"));
  EXPECT_NE(dir.Read("UpdateTemp/update/a.bin"), big);
}

// A fetched file is held to its listed digest: a wrong body is deleted and
// fetched again; a body that stays wrong fails the entry like a server
// failure. Without a well-formed listed digest the body is taken as sent.
TEST_F(DownloadTest, FetchedFilesAreCheckedAgainstTheirDigest) {
  struct Case {
    const char* label;
    std::string digest;
    int wrong_answers;  // before the right body is served
    CodeList codes;
    size_t requests;
    const char* staged;  // nullptr: no file left
  } cases[] = {
      {"right at once", Md5OfBytes("good"), 0, kOneFetched, 1, "good"},
      {"right at the third", Md5OfBytes("good"), 2, kOneFetched, 3, "good"},
      {"never right", Md5OfBytes("good"), 3, kOneFailed, 3, nullptr},
      {"no digest", "", 1, kOneFetched, 1, "evil"},
      {"cut digest", Md5OfBytes("good").substr(0, 31), 1, kOneFetched, 1, "evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir base;
    testing::RecordingTarget recorder;
    TUpdate local(&recorder, base.Path8());
    std::atomic<int> served{0};
    ScriptedServer fake([&](ScriptedConnection& conn) {
      conn.Write(ScriptedServer::Response(200, served++ < c.wrong_answers ? "evil" : "good"));
    });
    base.Write("UpdateTemp/update.dat",
               "[update]\na.bin=" + c.digest + "\n[server]\nconnections=1\n");
    local.SetServerUrl(fake.Url("/"));
    local.SetListValueForTest("rel");
    local.DownloadThreadBody();
    EXPECT_EQ(recorder.Codes(), c.codes);
    EXPECT_EQ(fake.Requests().size(), c.requests);
    if (c.staged)
      EXPECT_EQ(base.Read("UpdateTemp/update/a.bin"), c.staged);
    else
      EXPECT_FALSE(base.Exists("UpdateTemp/update/a.bin"));
  }
}

// A fetched file's check finishes while the next file arrives: a file
// failing it is fetched again, with the attempts it has left, once the
// next one is in; the next one is not fetched twice.
TEST_F(DownloadTest, AFailedCheckIsRetriedAfterTheNextFetch) {
  struct Case {
    int wrong_answers;
    CodeList codes;
    Strings targets;
    bool a_staged;
  } cases[] = {
      {1,
       {kDownloadStarts, kFileStarts, kFileStarts, kDownloadComplete},
       {"/rel/update/a.bin", "/rel/update/b.bin", "/rel/update/a.bin"},
       true},
      {3,
       {kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed},
       {"/rel/update/a.bin", "/rel/update/b.bin", "/rel/update/a.bin", "/rel/update/a.bin"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong_answers);
    testing::TempDir base;
    testing::RecordingTarget recorder;
    TUpdate local(&recorder, base.Path8());
    std::atomic<int> served_a{0};
    ScriptedServer fake([&](ScriptedConnection& conn) {
      bool a = conn.Target() == "/rel/update/a.bin";
      std::string body = !a ? "bbb" : served_a++ < c.wrong_answers ? "evil" : "aaa";
      conn.Write(ScriptedServer::Response(200, body));
    });
    base.Write("UpdateTemp/update.dat", "[update]\na.bin=" + Md5OfBytes("aaa") + "\nb.bin=" +
                                            Md5OfBytes("bbb") + "\n[server]\nconnections=1\n");
    local.SetServerUrl(fake.Url("/"));
    local.SetListValueForTest("rel");
    local.DownloadThreadBody();
    EXPECT_EQ(recorder.Codes(), c.codes);
    EXPECT_EQ(Targets(fake), c.targets);
    EXPECT_EQ(base.Exists("UpdateTemp/update/a.bin"), c.a_staged);
    if (c.a_staged) {
      EXPECT_EQ(base.Read("UpdateTemp/update/a.bin"), "aaa");
    }
    EXPECT_EQ(base.Read("UpdateTemp/update/b.bin"), "bbb");
  }
}

// A file that arrived damaged just before the phase ends early is not left
// behind looking complete, and is not fetched again.
TEST_F(DownloadTest, ADamagedFileIsDeletedWhenThePhaseEndsEarly) {
  Publish("a.bin", "evil");
  WriteDescription("a.bin=" + Md5OfBytes("aaa") + "\nb.bin=" + Md5OfBytes("bbb") + "\n");
  Run();
  EXPECT_EQ(Codes(), (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed}));
  EXPECT_EQ(Targets(server), (Strings{"/rel/update/a.bin", "/rel/update/b.bin", "/rel/update/b.bin",
                                      "/rel/update/b.bin"}));
  EXPECT_FALSE(dir.Exists("UpdateTemp/update/a.bin"));
}

// The previous file failing for good while the next one has just arrived:
// the phase ends there, and the new arrival is kept only if intact.
TEST_F(DownloadTest, APreviousFileFailingForGoodEndsThePhaseAtTheNext) {
  struct Case {
    const char* b_body;
    bool b_kept;
  } cases[] = {{"bbb", true}, {"evil", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b_body);
    testing::TempDir base;
    testing::RecordingTarget recorder;
    TUpdate local(&recorder, base.Path8());
    ScriptedServer fake([&](ScriptedConnection& conn) {
      bool a = conn.Target() == "/rel/update/a.bin";
      conn.Write(ScriptedServer::Response(200, a ? "evil" : c.b_body));
    });
    base.Write("UpdateTemp/update.dat",
               "[update]\na.bin=" + Md5OfBytes("aaa") + "\nb.bin=" + Md5OfBytes("bbb") +
                   "\nc.bin=" + Md5OfBytes("ccc") + "\n[server]\nconnections=1\n");
    local.SetServerUrl(fake.Url("/"));
    local.SetListValueForTest("rel");
    local.DownloadThreadBody();
    EXPECT_EQ(recorder.Codes(),
              (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed}));
    EXPECT_EQ(Targets(fake), (Strings{"/rel/update/a.bin", "/rel/update/b.bin", "/rel/update/a.bin",
                                      "/rel/update/a.bin"}));
    EXPECT_FALSE(base.Exists("UpdateTemp/update/a.bin"));
    EXPECT_EQ(base.Exists("UpdateTemp/update/b.bin"), c.b_kept);
  }
}

// A stop raised while a fetched file is still being checked: the phase
// ends, the file is kept only if intact, and nothing is fetched again.
TEST_F(DownloadTest, StopWhileACheckIsPending) {
  struct Case {
    const char* body;
    bool kept;
  } cases[] = {{"aaa", true}, {"evil", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testing::TempDir base;
    testing::RecordingTarget recorder;
    recorder.on_message = [](const testing::Recorded& r) {
      if (r.code == kFileStarts && r.name == "b.bin") StopFlag = 1;
    };
    TUpdate local(&recorder, base.Path8());
    ScriptedServer fake(
        [&](ScriptedConnection& conn) { conn.Write(ScriptedServer::Response(200, c.body)); });
    base.Write("UpdateTemp/update/b.bin", "bbb");  // complete: no request for it
    base.Write("UpdateTemp/update.dat",
               "[update]\na.bin=" + Md5OfBytes("aaa") + "\nb.bin=" + Md5OfBytes("bbb") +
                   "\nc.bin=" + Md5OfBytes("ccc") + "\n[server]\nconnections=1\n");
    local.SetServerUrl(fake.Url("/"));
    local.SetListValueForTest("rel");
    local.DownloadThreadBody();
    StopFlag = 0;
    EXPECT_EQ(recorder.Codes(),
              (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed}));
    EXPECT_EQ(Targets(fake), Strings{"/rel/update/a.bin"});
    EXPECT_EQ(base.Exists("UpdateTemp/update/a.bin"), c.kept);
  }
}

// The check covers every byte of a large body that arrives in many pieces:
// one changed byte in the middle is caught.
TEST_F(DownloadTest, TheCheckCoversLargeBodies) {
  const std::string good = Body("large", 3 * 1024 * 1024 + 17);
  std::string bad = good;
  bad[bad.size() / 2] ^= 1;
  Publish("good.bin", good);
  Publish("bad.bin", bad);
  WriteDescription("good.bin=" + Md5OfBytes(good) + "\nbad.bin=" + Md5OfBytes(good) + "\n");
  Run();
  EXPECT_EQ(Codes(), (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kDownloadFailed}));
  EXPECT_TRUE(dir.Read("UpdateTemp/update/good.bin") == good);
  EXPECT_FALSE(dir.Exists("UpdateTemp/update/bad.bin"));
  EXPECT_EQ(server.Requests().size(), 4u);
}

// A key that would leave the staging folder, or that does not fit its
// field, is refused at its turn: not announced, no request, nothing
// written anywhere, and the phase ends with kDownloadFailed there.
TEST_F(DownloadTest, UnsafeOrOversizedEntriesAreRefused) {
  const std::string md5 = Md5OfBytes("x");
  const std::string folders = std::string(100, 'k') + "\\" + std::string(100, 'k') + "\\";
  struct Case {
    std::string key;
    std::string digest;
  } cases[] = {
      {"..\\escape.bin", md5},
      {"sub\\..\\..\\escape.bin", md5},
      {"\\escape.bin", md5},
      {"/escape.bin", md5},
      {"C:\\escape.bin", md5},
      {"sub\\\\escape.bin", md5},
      {"sub\\", md5},
      {"tab\tname.bin", md5},
      {folders + std::string(58, 'k'), md5},  // 260 bytes
      {"long_digest.bin", std::string(260, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    testing::TempDir base;
    testing::RecordingTarget recorder;
    TUpdate local(&recorder, base.Path8() + "host\\");
    ScriptedServer fake(
        [](ScriptedConnection& conn) { conn.Write(ScriptedServer::Response(200, "x")); });
    base.Write("host/UpdateTemp/update.dat", "[update]\nfirst.bin=" + md5 + "\n" + c.key + "=" +
                                                 c.digest + "\nlast.bin=" + md5 + "\n");
    local.SetServerUrl(fake.Url("/"));
    local.SetListValueForTest("rel");
    local.DownloadThreadBody();
    EXPECT_EQ(recorder.Codes(), kOneFailed);
    ASSERT_EQ(fake.Requests().size(), 1u);  // first.bin only
    EXPECT_TRUE(base.Exists("host/UpdateTemp/update/first.bin"));
    EXPECT_FALSE(base.Exists("host/UpdateTemp/update/last.bin"));
    EXPECT_FALSE(base.Exists("escape.bin"));
    EXPECT_FALSE(base.Exists("host/escape.bin"));
    EXPECT_FALSE(base.Exists("host/UpdateTemp/escape.bin"));
    EXPECT_FALSE(base.Exists("host/UpdateTemp/update/sub"));
  }
}

// A whole release from a real nginx: nested folders, Chinese names (on the
// server's disk under their raw code page 936 bytes, which is what the
// client sends), a space, and a GBK trail byte 0x5C; one file current
// under BaseDir and one differing.
TEST(DownloadNginxTest, FetchesARelease) {
  if (!testing::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  auto gbk = [](const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(platform::Utf8ToCp936(utf8, out));
    return out;
  };
  struct File {
    std::string name;  // code page 936, backslashes
    std::string content;
  };
  const std::vector<File> release = {
      {gbk("数据\\地图\\a.bin"), Body("map", 300000)}, {gbk("更新说明.txt"), Body("notes", 1)},
      {"docs\\read me.txt", Body("readme", 70000)},    {"bin\\tools\\x.exe", Body("tool", 12345)},
      {"\x81\x5C.bin", Body("trail", 4096)},           {"current.bin", Body("current", 5000)},
      {gbk("旧版\\old.bin"), Body("new", 8000)},
  };
  testing::TempDir root, host;
  std::string section;
  for (const File& file : release) {
    std::string server_name = platform::ReplaceSingleByte(file.name, '\\', '/');
    root.Write("rel/update/" + server_name, file.content);  // raw bytes as the name
    section += file.name + "=" + Md5OfBytes(file.content) + "\n";
  }
  host.Write("current.bin", Body("current", 5000));
  host.Write("旧版/old.bin", "stale");
  host.Write("UpdateTemp/update.dat", "[update]\n" + section);
  testing::NginxServer nginx(root.Path());

  testing::RecordingTarget target;
  TUpdate engine(&target, host.Path8());
  engine.SetServerUrl(nginx.BaseUrl());
  engine.SetListValueForTest("rel");
  engine.TakeReceivedBytes();
  StopFlag = 0;
  engine.DownloadThreadBody();

  EXPECT_EQ(target.Codes(), (CodeList{kDownloadStarts, kFileStarts, kFileStarts, kFileStarts,
                                      kFileStarts, kFileStarts, kFileStarts, kDownloadComplete}));
  EXPECT_EQ(target.Snapshot()[0].count, 6);
  int64_t expected_bytes = 0;
  for (const File& file : release) {
    if (file.name == "current.bin") {
      EXPECT_FALSE(host.Exists("UpdateTemp/update/current.bin"));
      continue;
    }
    std::string native;
    ASSERT_TRUE(platform::ToNativePath(host.Path8() + "UpdateTemp\\update\\" + file.name, native));
    EXPECT_TRUE(testing::ReadNative(native) == file.content) << native;
    expected_bytes += static_cast<int64_t>(file.content.size());
  }
  EXPECT_EQ(engine.TakeReceivedBytes(), expected_bytes);
  std::string log = nginx.AccessLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
  EXPECT_EQ(log.find("current.bin"), std::string::npos);
  EXPECT_EQ(log.find(" 404 "), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrel
