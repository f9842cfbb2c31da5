#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/message_loop.h"
#include "testing/recording_target.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using enum NotifyCode;

using platform::LParam;
using platform::MsgId;
using platform::WParam;

TEST(EngineCoreTest, ConstructionCreatesTempDirWithMissingParents) {
  testing::TempDir dir;
  std::string base = dir.Path8() + "deep\\er\\";
  testing::RecordingTarget target;
  TUpdate engine(&target, base);
  EXPECT_EQ(engine.GetTempDir(), base + "UpdateTemp\\");
  EXPECT_TRUE(platform::DirectoryExists(base + "UpdateTemp\\"));
  EXPECT_FALSE(engine.IsDownloading());
  EXPECT_TRUE(target.Codes().empty());
}

TEST(EngineCoreTest, ConstructionLeavesAnExistingTempDirAlone) {
  testing::TempDir dir;
  dir.Write("UpdateTemp/list.dat", "[USE]\nEnabled=1\n");
  dir.Write("UpdateTemp/update/a.bin", "staged");
  testing::RecordingTarget target;
  TUpdate engine(&target, dir.Path8());
  EXPECT_EQ(dir.Read("UpdateTemp/list.dat"), "[USE]\nEnabled=1\n");
  EXPECT_EQ(dir.Read("UpdateTemp/update/a.bin"), "staged");
}

TEST(EngineCoreTest, StopDownloadWithoutADownloadPostsNothing) {
  testing::TempDir dir;
  testing::RecordingTarget target;
  TUpdate engine(&target, dir.Path8());
  EXPECT_TRUE(engine.StopDownload());
  EXPECT_TRUE(target.Codes().empty());
  EXPECT_EQ(engine.TakeReceivedBytes(), 0);
  EXPECT_EQ(engine.TakeReceivedBytes(), 0);
}

// The download thread's own closing code comes before the kDownloadStopped that
// StopDownload posts (handled inside the wait, or queued ahead of it); a
// second stop neither waits nor posts.
TEST(EngineCoreTest, StopDownloadPostsStoppedAfterTheThreadsCodesAndOnlyOnce) {
  testing::TempDir dir;
  std::vector<NotifyCode> codes;
  platform::MessageLoop loop([&](MsgId msg, WParam w, LParam) {
    if (msg == WM_UPDATE_NOTIFY) codes.push_back(NotifyCodeOf(w));
    return 0;
  });
  TUpdate engine(&loop, dir.Path8());
  ASSERT_TRUE(engine.StartDownload());
  EXPECT_TRUE(engine.StopDownload());
  EXPECT_TRUE(loop.RunUntil([&] { return codes.size() >= 2; }, 5000));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_NE(codes[0], kDownloadStopped);
  EXPECT_EQ(codes[1], kDownloadStopped);
  EXPECT_TRUE(engine.StopDownload());
  loop.RunUntil([] { return false; }, 50);
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_FALSE(engine.IsDownloading());
}

// The thread posts its closing code and ends before the stop's wait looks:
// that code is still handled inside StopDownload, before kDownloadStopped is
// posted. The handler opens a nested loop as a message box does; had the
// stop's code been queued already, it would be handled inside that loop.
TEST(EngineCoreTest, AThreadThatEndedBeforeTheStopHasItsCodeHandledFirst) {
  testing::TempDir dir;
  std::vector<std::string> events;
  platform::MessageLoop* box_loop = nullptr;
  platform::MessageLoop loop([&](MsgId msg, WParam w, LParam) {
    if (msg != WM_UPDATE_NOTIFY) return 0;
    events.push_back(std::to_string(w));
    if (NotifyCodeOf(w) != kDownloadStopped) {
      box_loop->DispatchUntilCloseOrQuit();
      events.push_back("box closed");
    }
    return 0;
  });
  box_loop = &loop;
  TUpdate engine(&loop, dir.Path8());
  ASSERT_TRUE(engine.StartDownload());  // no update.dat: kNothingToUpdate, and the thread ends
  while (engine.IsDownloading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Busy is cleared just before the thread's end; give the end a moment so
  // that the wait mostly finds the thread gone (either way the order holds).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine.StopDownload());
  EXPECT_TRUE(loop.RunUntil([&] { return events.size() >= 3; }, 5000));
  EXPECT_EQ(events, (std::vector<std::string>{std::to_string(static_cast<int>(kNothingToUpdate)),
                                              "box closed",
                                              std::to_string(static_cast<int>(kDownloadStopped))}));
}

TEST(EngineCoreTest, CheckAndInstallRunDetachedAndReport) {
  testing::TempDir dir;
  testing::RecordingTarget target;
  TUpdate engine(&target, dir.Path8());
  engine.SetServerUrl("http://127.0.0.1:1/");
  engine.SetListKey("k");
  engine.StartCheck();
  EXPECT_TRUE(target.WaitForCount(1));
  engine.StartInstall();
  EXPECT_TRUE(target.WaitForCode(kInstallOver));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

using enum NotifyCode;

// StopDownload on the owner's thread while a body is arriving: the wait
// keeps dispatching, the download thread's kDownloadFailed is handled inside it, and
// kDownloadStopped comes last.
TEST(EngineCoreTest, StopDuringATransferEndsWithFailedThenStopped) {
  std::atomic<bool> streaming{false};
  testing::ScriptedServer server([&](testing::ScriptedConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    streaming = true;
    while (c.Write(std::string(4096, 'x')) && c.Sleep(5)) {
    }
  });
  testing::TempDir dir;
  dir.Write("UpdateTemp/update.dat", "[update]\nbig.bin=0123456789abcdef0123456789abcdef\n");
  std::vector<NotifyCode> codes;
  platform::MessageLoop loop([&](MsgId msg, WParam w, LParam) {
    if (msg == WM_UPDATE_NOTIFY) codes.push_back(NotifyCodeOf(w));
    return 0;
  });
  TUpdate engine(&loop, dir.Path8());
  engine.SetServerUrl(server.Url("/"));
  engine.SetListValueForTest("r1");
  ASSERT_TRUE(engine.StartDownload());
  ASSERT_TRUE(
      loop.RunUntil([&] { return streaming.load() && engine.TakeReceivedBytes() > 0; }, 20000));
  EXPECT_TRUE(engine.StopDownload());
  loop.RunUntil([&] { return !codes.empty() && codes.back() == kDownloadStopped; }, 20000);
  EXPECT_EQ(codes, (std::vector<NotifyCode>{kDownloadStarts, kFileStarts, kDownloadFailed,
                                            kDownloadStopped}));
  EXPECT_FALSE(engine.IsDownloading());
}

}  // namespace
}  // namespace kestrel
