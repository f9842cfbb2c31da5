/*
 * Checks the helpers that create and recognise folders and files only their owner can use.
 * CreatePrivateDirectory may create a folder or tighten one the user already owns, but has to
 * refuse a link, a plain file or another user's folder and leave it as it was. IsPrivateDirectory
 * is asked about the same paths, and the modes are read from the file system independently of
 * both. CreatePrivateFile only ever makes a new file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel::platform {
namespace {

// Uses lstat so that a link would be reported as itself and not as its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& native) {
  struct stat st;
  EXPECT_EQ(lstat(native.c_str(), &st), 0) << native;
  return st.st_mode & 07777;
}

TEST(PrivateFilesTest, CreatesOwnerOnlyFolderWithItsParents) {
  testing::TempDir dir;
  ASSERT_TRUE(CreatePrivateDirectory(dir.Path8() + "a\\b\\UpdateTemp\\"));
  EXPECT_EQ(ModeOf(dir.Path() + "a/b/UpdateTemp"), 0700u);
  EXPECT_TRUE(IsPrivateDirectory(dir.Path8() + "a\\b\\UpdateTemp\\"));
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "a\\b\\"));  // parents are ordinary
  // A second call on the folder it made is fine.
  EXPECT_TRUE(CreatePrivateDirectory(dir.Path8() + "a\\b\\UpdateTemp\\"));
}

TEST(PrivateFilesTest, TightensAnOwnOpenFolderAndKeepsItsContents) {
  testing::TempDir dir;
  dir.Write("UpdateTemp/list.dat", "[USE]\nEnabled=1\n");
  // Set with chmod because the umask may take bits away when a folder is created.
  ASSERT_EQ(chmod((dir.Path() + "UpdateTemp").c_str(), 0777), 0);
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  ASSERT_TRUE(CreatePrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  EXPECT_EQ(ModeOf(dir.Path() + "UpdateTemp"), 0700u);
  EXPECT_EQ(dir.Read("UpdateTemp/list.dat"), "[USE]\nEnabled=1\n");
}

TEST(PrivateFilesTest, RefusesALinkAndLeavesItsTargetAlone) {
  testing::TempDir dir;
  dir.Write("elsewhere/keep.txt", "x");
  ASSERT_EQ(chmod((dir.Path() + "elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "UpdateTemp").c_str()), 0);
  EXPECT_FALSE(CreatePrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  // Asked with and without the closing backslash, because a trailing slash makes the system
  // resolve the link to its target, which is a real folder.
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "UpdateTemp"));
  // Tightening through the link would have turned this into 0700.
  EXPECT_EQ(ModeOf(dir.Path() + "elsewhere"), 0755u);
  // A dangling link is refused too, and nothing is created where it points.
  ASSERT_EQ(symlink((dir.Path() + "nowhere").c_str(), (dir.Path() + "T2").c_str()), 0);
  EXPECT_FALSE(CreatePrivateDirectory(dir.Path8() + "T2\\"));
  EXPECT_FALSE(dir.Exists("nowhere"));
}

TEST(PrivateFilesTest, RefusesAFileInThePlaceOfTheFolder) {
  testing::TempDir dir;
  dir.Write("UpdateTemp", "not a folder");
  EXPECT_FALSE(CreatePrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  EXPECT_EQ(dir.Read("UpdateTemp"), "not a folder");
}

TEST(PrivateFilesTest, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir.Path() + "UpdateTemp").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir.Path() + "UpdateTemp").c_str(), 0777), 0);
  ASSERT_EQ(chown((dir.Path() + "UpdateTemp").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(CreatePrivateDirectory(dir.Path8() + "UpdateTemp\\"));
  EXPECT_EQ(ModeOf(dir.Path() + "UpdateTemp"), 0777u);  // not "fixed" for them
  // With the mode now 0700, the owner is the one thing left that can make the check fail.
  ASSERT_EQ(chmod((dir.Path() + "UpdateTemp").c_str(), 0700), 0);
  EXPECT_FALSE(IsPrivateDirectory(dir.Path8() + "UpdateTemp\\"));
}

TEST(PrivateFilesTest, PrivateFileIsOwnerOnlyAndNeverReplacesAnything) {
  testing::TempDir dir;
  ASSERT_TRUE(CreatePrivateFile(dir.Path8() + "release.key", "secret\n"));
  EXPECT_EQ(ModeOf(dir.Path() + "release.key"), 0600u);
  EXPECT_EQ(dir.Read("release.key"), "secret\n");
  EXPECT_FALSE(CreatePrivateFile(dir.Path8() + "release.key", "other"));
  EXPECT_EQ(dir.Read("release.key"), "secret\n");
  // The link points to nothing, so an ordinary create would follow it and make the target.
  ASSERT_EQ(symlink((dir.Path() + "target").c_str(), (dir.Path() + "link.key").c_str()), 0);
  EXPECT_FALSE(CreatePrivateFile(dir.Path8() + "link.key", "secret"));
  EXPECT_FALSE(dir.Exists("target"));
}

}  // namespace
}  // namespace kestrel::platform
