// The engine's temporary folder is owner-only, and one that is a link or
// belongs to someone else is never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/Md5.h"
#include "testing/nginx_server.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using enum NotifyCode;

// Works with two folders: one is the web server's root, the other the engine's home. The targets
// of the links lie under the server's root, away from the engine's home, so a write that followed
// a link would show up there. The derived fixture further down reuses both for the download phase.
class PrivateTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served.Write("v1/update.dat", "[update]\n");
    server = std::make_unique<testing::NginxServer>(served.Path());
  }
  // Downloads into the engine's own temporary folder, so the result depends on whether that folder
  // is accepted.
  bool Fetch(TUpdate& engine) {
    return engine.DownloadToFile(server->BaseUrl() + "v1/update.dat",
                                 engine.GetTempDir() + "update.dat");
  }
  testing::TempDir served, host;
  std::unique_ptr<testing::NginxServer> server;
};

TEST_F(PrivateTempDirTest, FolderIsCreatedOwnerOnlyAndFetchesWork) {
  // The folder "deep" does not exist yet, so the constructor has to create both levels. The mode
  // is read before any fetch, which ties it to construction.
  TUpdate engine(nullptr, host.Path8() + "deep\\");
  struct stat st;
  ASSERT_EQ(lstat((host.Path() + "deep/UpdateTemp").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits. Since lstat does
  // not follow links, the mode is that of the folder itself.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(Fetch(engine));
  EXPECT_EQ(host.Read("deep/UpdateTemp/update.dat"), "[update]\n");
}

TEST_F(PrivateTempDirTest, LinkedFolderIsRefusedAndNothingIsWrittenThroughIt) {
  std::filesystem::create_directory(served.Path() + "victim");
  ASSERT_EQ(symlink((served.Path() + "victim").c_str(), (host.Path() + "UpdateTemp").c_str()), 0);
  TUpdate engine(nullptr, host.Path8());
  EXPECT_FALSE(Fetch(engine));
  EXPECT_TRUE(std::filesystem::is_empty(served.Path() + "victim"));
  EXPECT_EQ(server->AccessLog(), "");  // refused before any request
}

TEST_F(PrivateTempDirTest, FolderSwappedForALinkAfterConstructionIsRefused) {
  TUpdate engine(nullptr, host.Path8());
  // The first fetch proves the folder was good. The refusal after the swap therefore needs a check
  // at the time of the fetch, not just in the constructor.
  ASSERT_TRUE(Fetch(engine));
  // The real folder has to go first, because symlink fails when the name is taken.
  std::filesystem::remove_all(host.Path() + "UpdateTemp");
  std::filesystem::create_directory(served.Path() + "victim");
  ASSERT_EQ(symlink((served.Path() + "victim").c_str(), (host.Path() + "UpdateTemp").c_str()), 0);
  EXPECT_FALSE(Fetch(engine));
  EXPECT_TRUE(std::filesystem::is_empty(served.Path() + "victim"));
}

TEST_F(PrivateTempDirTest, FolderOfAnotherUserIsRefused) {
  // Root could write into the folder despite its owner, so the failed fetch below is not a mere
  // permission error.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  ASSERT_EQ(mkdir((host.Path() + "UpdateTemp").c_str(), 0777), 0);
  ASSERT_EQ(chown((host.Path() + "UpdateTemp").c_str(), 65534, 65534), 0);
  TUpdate engine(nullptr, host.Path8());
  EXPECT_FALSE(Fetch(engine));
  EXPECT_FALSE(host.Exists("UpdateTemp/update.dat"));
}

// The download phase: staging folder owner-only, a linked one refused.
class PrivateStagingTest : public PrivateTempDirTest {
 protected:
  // Puts the description in place by hand, with the MD5 of the file really served, so that the
  // download phase can run without a check before it.
  std::vector<NotifyCode> Download(testing::RecordingTarget& target) {
    served.Write("v1/update/app.exe", "binary");
    host.Write("UpdateTemp/update.dat",
               "[update]\r\napp.exe=" + Md5OfFile(served.Path8() + "v1\\update\\app.exe") + "\r\n");
    TUpdate engine(&target, host.Path8());
    engine.SetServerUrl(server->BaseUrl());
    engine.SetListValueForTest("v1");
    engine.DownloadThreadBody();
    return target.Codes();
  }
};

TEST_F(PrivateStagingTest, StagingFolderIsOwnerOnly) {
  testing::RecordingTarget target;
  EXPECT_EQ(Download(target),
            (std::vector<NotifyCode>{kDownloadStarts, kFileStarts, kDownloadComplete}));
  struct stat st;
  ASSERT_EQ(lstat((host.Path() + "UpdateTemp/update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(host.Read("UpdateTemp/update/app.exe"), "binary");
}

TEST_F(PrivateStagingTest, LinkedStagingFolderIsRefused) {
  std::filesystem::create_directories(host.Path() + "UpdateTemp");
  std::filesystem::create_directory(served.Path() + "victim");
  ASSERT_EQ(
      symlink((served.Path() + "victim").c_str(), (host.Path() + "UpdateTemp/update").c_str()), 0);
  testing::RecordingTarget target;
  // No file start is announced: the linked folder ends the phase before the first entry.
  EXPECT_EQ(Download(target), (std::vector<NotifyCode>{kDownloadStarts, kDownloadFailed}));
  EXPECT_TRUE(std::filesystem::is_empty(served.Path() + "victim"));
}

}  // namespace
}  // namespace kestrel
