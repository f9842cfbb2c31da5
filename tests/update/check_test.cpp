/*
 * Runs the update check, CheckThreadBody, directly on the test's thread and holds it to the
 * notification codes it reports, the requests it makes and the files it leaves in UpdateTemp. A
 * test first puts resources into a map that a scripted HTTP server answers from, then writes
 * list.dat, sets server URL and list key, and runs the check. Because the body runs on the calling
 * thread, the recorded codes can be read as soon as it returns, without waiting. The last test
 * repeats the fetch against a real nginx.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "testing/nginx_server.h"
#include "testing/recording_target.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"
#include "update/release_signature.h"

namespace kestrel {
namespace {

using enum NotifyCode;

using testing::ScriptedServer;

// "数据" in code page 936.
const std::string kGbkName = "\xCA\xFD\xBE\xDD";
const std::string kDescription = "[update]\r\napp.exe=0123456789ABCDEF0123456789ABCDEF\r\n";
const std::string kChangeLog = "fixed things\r\n";

using Codes = std::vector<std::pair<NotifyCode, bool>>;  // code, sent
// Names for the second half of a Codes pair, compared with the recorded message's sent flag. The
// tests check not just which code comes but which way it is delivered.
constexpr bool kSent = true, kPosted = false;

// A server folder of resources by request target; anything else is a 404.
class CheckTest : public ::testing::Test {
 protected:
  // The handler answers while the test's own thread is busy inside the check, so it runs on
  // another thread and takes the mutex before looking into the map.
  CheckTest()
      : server_([this](testing::ScriptedConnection& c) {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = files_.find(c.Target());
          c.Write(it == files_.end() ? ScriptedServer::Response(404, "missing")
                                     : ScriptedServer::Response(200, it->second));
        }) {}

  void Serve(const std::string& target, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[target] = body;
  }
  // The name must be given as it appears in the request line, since the map is searched by raw
  // request target: a release called "rel 2.0 final" is served under "rel%202.0%20final".
  void ServeRelease(const std::string& encoded_name) {
    Serve("/" + encoded_name + "/update.dat", kDescription);
    Serve("/" + encoded_name + "/log.dat", kChangeLog);
  }
  // Runs the check thread's body on this thread with `list` as list.dat.
  void RunCheck(const std::string& list, const std::string& list_key) {
    // A new engine for each call, so no list value or problem text carries over. An empty list
    // means that list.dat is not written at all, which differs from writing an empty one.
    engine_ = std::make_unique<TUpdate>(&target_, dir_.Path8());
    if (!list.empty()) dir_.Write("UpdateTemp/list.dat", list);
    engine_->SetServerUrl(server_.Url("/"));
    engine_->SetListKey(list_key);
    engine_->CheckThreadBody();
  }
  Codes Received() const {
    Codes codes;
    for (const testing::Recorded& r : target_.Snapshot()) {
      EXPECT_EQ(r.msg, WM_UPDATE_NOTIFY);
      EXPECT_EQ(r.lparam, 0);
      codes.emplace_back(r.code, r.sent);
    }
    return codes;
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const std::string& request : server_.Requests()) {
      // Skips the four characters of "GET " and takes all up to the next blank: in "GET
      // /v3/update.dat HTTP/1.1" that blank is at index 18, so 14 characters are kept.
      targets.push_back(request.substr(4, request.find(' ', 4) - 4));
    }
    return targets;
  }

  testing::TempDir dir_;
  testing::RecordingTarget target_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  // Declared after the mutex and the map its handler uses, and so destroyed before them. Keep this
  // order, or a late request could reach members that are already gone.
  ScriptedServer server_;
  std::unique_ptr<TUpdate> engine_;
};

const Codes kFullCheck = {
    {kDescriptionFetched, kSent}, {kChangeLogFetched, kPosted}, {kCheckOver, kPosted}};

// The lists hold 0, 2 and -1, so a number other than 1 switches updating off, also with the
// section and key in lower case and blanks around the equals sign.
TEST_F(CheckTest, SwitchedOffEndsWithUpdatingOffAndFetchesNothing) {
  const char* lists[] = {"[USE]\r\nEnabled=0\r\n[LIST]\r\napp=v1\r\n",
                         "[use]\nenabled = 2\n[LIST]\napp=v1\n",
                         "[USE]\nEnabled=-1\n[LIST]\napp=v1\n"};
  // Each list gets its own recorder and engine, as codes pile up in a recorder and would blur
  // which list caused them.
  for (const char* list : lists) {
    testing::RecordingTarget fresh;
    TUpdate engine(&fresh, dir_.Path8());
    dir_.Write("UpdateTemp/list.dat", list);
    engine.SetServerUrl(server_.Url("/"));
    engine.SetListKey("app");
    engine.CheckThreadBody();
    EXPECT_EQ(fresh.Codes(), std::vector<NotifyCode>{kUpdatingOff}) << list;
    EXPECT_FALSE(fresh.Snapshot().at(0).sent);
    // The key "app" is listed in each case, so an empty value shows that the switch is obeyed
    // before a release is chosen.
    EXPECT_EQ(engine.GetListValue(), "") << list;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// Text that is no whole number, such as "abc", "12abc" or nothing, counts as on, like a missing
// section. Hexadecimal is read as a number: 0x1 is on and 0x0 is off.
TEST_F(CheckTest, UpdatingIsOnUnlessEnabledIsAnotherNumber) {
  // No release matches, so "on" shows as kNoRelease (sent) and "off" as kUpdatingOff.
  const struct {
    const char* list;
    NotifyCode code;
  } cases[] = {
      {"[USE]\nEnabled=abc\n[LIST]\nother=v1\n", kNoRelease},
      {"[USE]\nEnabled=\n", kNoRelease},
      {"[USE]\nEnabled=12abc\n", kNoRelease},
      {"[LIST]\nother=v1\n", kNoRelease},  // no USE section
      {"[USE]\nEnabled=0x1\n", kNoRelease},
      {"[USE]\nEnabled= 1 \n", kNoRelease},
      {"[USE]\nEnabled=0x0\n", kUpdatingOff},
  };
  for (const auto& c : cases) {
    testing::RecordingTarget fresh;
    TUpdate engine(&fresh, dir_.Path8());
    dir_.Write("UpdateTemp/list.dat", c.list);
    engine.SetServerUrl(server_.Url("/"));
    engine.SetListKey("app");
    engine.CheckThreadBody();
    ASSERT_EQ(fresh.Codes(), std::vector<NotifyCode>{c.code}) << c.list;
    EXPECT_EQ(fresh.Snapshot()[0].sent, c.code == kNoRelease) << c.list;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(CheckTest, MissingListOrKeyEndsWithNoReleaseSent) {
  RunCheck("", "app");  // no list.dat at all
  EXPECT_EQ(Received(), (Codes{{kNoRelease, kSent}}));
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_FALSE(dir_.Exists("UpdateTemp/list.dat"));  // never written
}

TEST_F(CheckTest, KeyDifferingInCaseSelectsTheRelease) {
  ServeRelease("v2.0");
  // Capture, while kDescriptionFetched is handled, what the window may rely on then.
  size_t requests_at_fetched = 0;
  std::string description_at_fetched;
  // Runs in the middle of the check, when the code is delivered. One request at that moment shows
  // that update.dat is already complete on disk and log.dat has not been asked for yet.
  target_.on_message = [&](const testing::Recorded& r) {
    if (r.code != kDescriptionFetched) return;
    requests_at_fetched = server_.Requests().size();
    description_at_fetched = dir_.Read("UpdateTemp/update.dat");
  };
  // Key and value are written with blanks around them, yet "v2.0" must come out trimmed, or the
  // request targets below would not match.
  RunCheck("[USE]\r\nEnabled=1\r\n[LIST]\r\nother=v1.0\r\nMyApp = v2.0 \r\n", "myAPP");
  EXPECT_EQ(Received(), kFullCheck);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/v2.0/update.dat", "/v2.0/log.dat"}));
  EXPECT_EQ(requests_at_fetched, 1u);
  EXPECT_EQ(description_at_fetched, kDescription);
  EXPECT_EQ(dir_.Read("UpdateTemp/log.dat"), kChangeLog);
  EXPECT_EQ(engine_->GetListValue(), "v2.0");
}

// The key does exist, but under OTHER; only the LIST section may supply a release.
TEST_F(CheckTest, KeyThatIsNotListedEndsWithNoRelease) {
  RunCheck("[LIST]\nMyApp=v2.0\n[OTHER]\nfoo=v3\n", "foo");
  EXPECT_EQ(Received(), (Codes{{kNoRelease, kSent}}));
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_EQ(engine_->GetListValue(), "");
}

TEST_F(CheckTest, EmptyReleaseNameFetchesTheRootDescriptionAndNoChangeLog) {
  // An empty name between the two slashes of "/" + name + "/update.dat" leaves a double slash.
  Serve("//update.dat", kDescription);
  Serve("//log.dat", kChangeLog);  // must not be asked for
  RunCheck("[LIST]\napp=\n", "app");
  EXPECT_EQ(
      Received(),
      (Codes{{kDescriptionFetched, kSent}, {kChangeLogFailed, kPosted}, {kCheckOver, kPosted}}));
  EXPECT_EQ(Targets(), std::vector<std::string>{"//update.dat"});
  EXPECT_FALSE(dir_.Exists("UpdateTemp/log.dat"));
}

TEST_F(CheckTest, SpacesTravelAsPercent20) {
  ServeRelease("rel%202.0%20final");
  RunCheck("[LIST]\napp=rel 2.0 final\n", "app");
  EXPECT_EQ(Received(), kFullCheck);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/rel%202.0%20final/update.dat",
                                                 "/rel%202.0%20final/log.dat"}));
}

// Unlike blanks, bytes above 0x7F are not percent-encoded; the request line carries them raw.
TEST_F(CheckTest, ChineseReleaseNameTravelsAsItsGbkBytes) {
  ServeRelease(kGbkName);
  RunCheck("[LIST]\n" + kGbkName + "=" + kGbkName + "\n", kGbkName);
  EXPECT_EQ(Received(), kFullCheck);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/" + kGbkName + "/update.dat",
                                                 "/" + kGbkName + "/log.dat"}));
  EXPECT_EQ(engine_->GetListValue(), kGbkName);
}

TEST_F(CheckTest, FailedDescriptionEndsWithDescriptionFailedAfterStoringTheName) {
  // The change log is served on purpose: that it is not requested is then due to the failed
  // description alone.
  Serve("/v3/log.dat", kChangeLog);
  RunCheck("[LIST]\napp=v3\n", "app");
  EXPECT_EQ(Received(), (Codes{{kDescriptionFailed, kPosted}}));
  EXPECT_EQ(Targets(), std::vector<std::string>{"/v3/update.dat"});
  EXPECT_EQ(engine_->GetListValue(), "v3");
}

TEST_F(CheckTest, FailedChangeLogStillEndsWithCheckOver) {
  Serve("/v3/update.dat", kDescription);
  RunCheck("[LIST]\napp=v3\n", "app");
  EXPECT_EQ(
      Received(),
      (Codes{{kDescriptionFetched, kSent}, {kChangeLogFailed, kPosted}, {kCheckOver, kPosted}}));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/v3/update.dat", "/v3/log.dat"}));
}

// Files the check reads whole are bounded: one over its bound is removed
// before anything reads it, and the reason is kept for the front end.
TEST_F(CheckTest, AnOversizedDescriptionIsRefusedUnread) {
  // With the section header in front, the body is ten bytes over the bound; the change log in the
  // next test is exactly one byte over its own.
  std::string huge(static_cast<size_t>(kMaxDescriptionBytes) + 1, 'x');
  Serve("/big/update.dat", "[update]\n" + huge);
  RunCheck("[LIST]\napp=big\n", "app");
  EXPECT_EQ(Received(), (Codes{{kDescriptionFailed, kPosted}}));
  EXPECT_FALSE(dir_.Exists("UpdateTemp/update.dat"));
  EXPECT_NE(engine_->GetProblem().find("larger than 64 MiB"), std::string::npos);
}

TEST_F(CheckTest, AnOversizedChangeLogIsRefusedUnreadAndTheCheckGoesOn) {
  Serve("/biglog/update.dat", kDescription);
  Serve("/biglog/log.dat", std::string(static_cast<size_t>(kMaxChangeLogBytes) + 1, 'y'));
  RunCheck("[LIST]\nlog=biglog\n", "log");
  EXPECT_EQ(
      Received(),
      (Codes{{kDescriptionFetched, kSent}, {kChangeLogFailed, kPosted}, {kCheckOver, kPosted}}));
  EXPECT_FALSE(dir_.Exists("UpdateTemp/log.dat"));
  EXPECT_NE(engine_->GetProblem().find("larger than 4 MiB"), std::string::npos);
}

struct Keys {
  ReleasePublicKey pub;
  ReleaseSecretKey sec;
  Keys() { EXPECT_TRUE(GenerateReleaseKeys(pub, sec)); }
};

TEST_F(CheckTest, WithAReleaseKeyOnlyASignedDescriptionCounts) {
  Keys keys;
  // Having this file in the base folder is what makes a signature required. It is written before
  // the engine is created and holds the public key in hexadecimal.
  dir_.Write(kReleaseKeyFileName, HexOf(keys.pub.data(), keys.pub.size()));
  ServeRelease("v4");
  Serve("/v4/update.dat.sig", SignRelease(keys.sec, "v4", kDescription));
  ServeRelease("v5");
  // Both releases have the same description bytes, so only the release name bound into the
  // signature can make this one fail.
  Serve("/v5/update.dat.sig", SignRelease(keys.sec, "v4", kDescription));  // another release's
  RunCheck("[LIST]\ngood=v4\nbad=v5\n", "good");
  EXPECT_EQ(Received(), kFullCheck);

  testing::RecordingTarget other;
  // Shares the folder with the first engine, so list.dat is still there, and so is the update.dat
  // accepted for v4. The final check therefore also shows that this older copy does not survive
  // the refusal.
  TUpdate engine(&other, dir_.Path8());
  engine.SetServerUrl(server_.Url("/"));
  engine.SetListKey("bad");
  engine.CheckThreadBody();
  EXPECT_EQ(other.Codes(), std::vector<NotifyCode>{kDescriptionFailed});
  EXPECT_FALSE(dir_.Exists("UpdateTemp/update.dat"));
}

// A real web server serving a release folder as a publisher lays it out:
// a name with a space, and a Chinese name stored as its GBK bytes.
TEST(CheckNginxTest, FetchesDescriptionAndChangeLogFromARealServer) {
  if (!testing::NginxServer::Available()) GTEST_SKIP() << "nginx not installed";
  testing::TempDir site;
  for (const std::string& name : {std::string("v1.0 beta"), kGbkName}) {
    site.Write(name + "/update.dat", kDescription);
    site.Write(name + "/log.dat", kChangeLog + name);
    // Part of a realistic release folder; the check itself has no need of it, as only update.dat
    // and log.dat are fetched at this stage.
    site.Write(name + "/update/app.exe", "binary");
  }
  testing::NginxServer nginx(site.Path());
  for (const std::string& name : {std::string("v1.0 beta"), kGbkName}) {
    // A fresh host folder for each release, so files fetched for the first cannot pass for those
    // of the second.
    testing::TempDir host;
    testing::RecordingTarget target;
    TUpdate engine(&target, host.Path8());
    host.Write("UpdateTemp/list.dat", "[USE]\r\nEnabled=1\r\n[LIST]\r\nhost=" + name + "\r\n");
    engine.SetServerUrl(nginx.BaseUrl());
    engine.SetListKey("HOST");
    engine.CheckThreadBody();
    EXPECT_EQ(target.Codes(),
              (std::vector<NotifyCode>{kDescriptionFetched, kChangeLogFetched, kCheckOver}))
        << nginx.AccessLog();
    EXPECT_EQ(host.Read("UpdateTemp/update.dat"), kDescription);
    EXPECT_EQ(host.Read("UpdateTemp/log.dat"), kChangeLog + name);
  }
  // Each engine's check asked for update.dat and log.dat over one
  // kept-alive connection.
  EXPECT_EQ(nginx.ConnectionCount(), 2) << nginx.AccessLog();
}

}  // namespace
}  // namespace kestrel
