// The installed-release record and the rotated key file: what the end of
// an install writes, and that a failed write leaves the old content.
#include "update/installed_release.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using State = InstalledRelease::State;

// Each test starts with its own folder. A release is recorded or a file written by hand, and
// LoadInstalledRelease then reads the result back from disk, so what is checked is what a later
// run would find.
class InstalledReleaseTest : public ::testing::Test {
 protected:
  // The trailing backslash matters: file names are appended to this directly.
  std::string Temp() const { return dir.Path8() + "UpdateTemp\\"; }
  // The empty file is there to bring UpdateTemp into being before anything writes a record in it.
  void SetUp() override { dir.Write("UpdateTemp/list.dat", ""); }
  testing::TempDir dir;
};

TEST_F(InstalledReleaseTest, RecordNeverGoesDownAndRotatesTheKey) {
  EXPECT_EQ(LoadInstalledRelease(Temp()).state, State::kNone);
  ReleaseManifest m;
  m.Sequence = 9;
  ASSERT_TRUE(RecordInstalledRelease(dir.Path8(), Temp(), m));
  InstalledRelease installed = LoadInstalledRelease(Temp());
  EXPECT_EQ(installed.state, State::kRecorded);
  EXPECT_EQ(installed.Sequence, 9u);
  EXPECT_FALSE(dir.Exists(kReleaseKeyFileName));  // no next key named

  ReleasePublicKey next;
  ReleaseSecretKey unused;
  ASSERT_TRUE(GenerateReleaseKeys(next, unused));
  // 4 is below the recorded 9. The call still succeeds and installs the next key, but the record
  // stays at 9, so rotating a key does not depend on a rising sequence.
  m.Sequence = 4;
  m.NextKey = next;
  ASSERT_TRUE(RecordInstalledRelease(dir.Path8(), Temp(), m));
  EXPECT_EQ(LoadInstalledRelease(Temp()).Sequence, 9u);
  EXPECT_EQ(LoadReleaseKeySetting(dir.Path8(), "").key, next);
  // Content is written under the .new name first, and a finished replace leaves no such file
  // behind.
  EXPECT_FALSE(dir.Exists(std::string("UpdateTemp/") + kInstalledReleaseName + ".new"));
}

TEST_F(InstalledReleaseTest, FailedReplaceKeepsTheOldContent) {
  const std::string record = Temp() + kInstalledReleaseName;
  ASSERT_TRUE(ReplaceFileAtomically(record, InstalledReleaseText(3)));
  // The temporary name taken by a folder: nothing can be written there.
  dir.Write(std::string("UpdateTemp/") + kInstalledReleaseName + ".new/blocker", "x");
  EXPECT_FALSE(ReplaceFileAtomically(record, InstalledReleaseText(4)));
  EXPECT_EQ(LoadInstalledRelease(Temp()).Sequence, 3u);
}

// The largest 64-bit number reads back as recorded, while one more is damaged instead of wrapping
// round to 0. The oversized case begins with a valid record, so it is the 300 extra line feeds
// that spoil it.
TEST_F(InstalledReleaseTest, RecordReadsOnlyInItsOwnSpelling) {
  const struct {
    const char* what;
    std::string text;
    State state;
  } cases[] = {
      {"as written", InstalledReleaseText(18446744073709551615u), State::kRecorded},
      {"zero", InstalledReleaseText(0), State::kRecorded},
      {"CR LF", "kestrel-installed 1\r\nsequence 3\r\n", State::kDamaged},
      {"no final line feed", "kestrel-installed 1\nsequence 3", State::kDamaged},
      {"past 64 bits", "kestrel-installed 1\nsequence 18446744073709551616\n", State::kDamaged},
      {"another version", "kestrel-installed 2\nsequence 3\n", State::kDamaged},
      {"oversized", InstalledReleaseText(3) + std::string(300, '\n'), State::kDamaged},
  };
  for (const auto& c : cases) {
    dir.Write(std::string("UpdateTemp/") + kInstalledReleaseName, c.text);
    EXPECT_EQ(LoadInstalledRelease(Temp()).state, c.state) << c.what;
  }
}

}  // namespace
}  // namespace kestrel
