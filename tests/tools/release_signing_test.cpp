// kestrel-publish release --sign: the signed manifest it writes binds the
// exact bytes it served, and its options are checked before anything is
// written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "publish/release_command.h"
#include "testing/temp_dir.h"
#include "update/release_check.h"
#include "update/release_manifest.h"

namespace kestrel {
namespace {

using testing::TempDir;

struct Published {
  int status;
  std::string err;
};

// Each test gets a fresh key pair, source folder and change log. The pair is kept in memory for
// checking, while the command under test sees the secret key only through the file.
class ReleaseSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GenerateReleaseKeys(pub, sec));
    // The file holds the key as hex digits and a newline, the form --sign reads.
    ASSERT_TRUE(platform::CreatePrivateFile(dir.Path8() + "release.key",
                                            HexOf(sec.data(), sec.size()) + "\n"));
    dir.Write("src/app.exe", "program");
    dir.Write("src/data/read me.txt", "text");
    dir.Write("changes.txt", "better\n");
  }
  // Runs the command in this process with a complete set of basic options; `extra` is appended, so
  // a case lists only the signing options it is about.
  Published Publish(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {
        dir.Path() + "src",        "--name", name, "--out", dir.Path() + "www", "--log",
        dir.Path() + "changes.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    // The members of a braced list are evaluated from left to right, so err.str() is taken after
    // the command has run. As two arguments of an ordinary function call the order would not be
    // fixed.
    return {publish::ReleaseCommand(args, out, err), err.str()};
  }
  // A manifest that does not verify is reported, but the test goes on with what `m` then holds.
  ReleaseManifest Read(const std::string& name) {
    ReleaseManifest m;
    EXPECT_TRUE(VerifyManifest(pub, dir.Read("www/" + name + "/manifest.dat"), m));
    return m;
  }
  std::string Key() const { return dir.Path() + "release.key"; }

  TempDir dir;
  ReleasePublicKey pub;
  ReleaseSecretKey sec;
};

TEST_F(ReleaseSigningTest, ManifestBindsWhatIsServed) {
  ReleasePublicKey next;
  ReleaseSecretKey next_secret;
  ASSERT_TRUE(GenerateReleaseKeys(next, next_secret));
  // The next key is given as hex: 32 bytes make 64 digits.
  const Published run = Publish("v4", {"--sign", Key(), "--sequence", "4", "--expires",
                                       "2099-01-01", "--next-key", HexOf(next.data(), 32)});
  ASSERT_EQ(run.status, 0) << run.err;
  const ReleaseManifest m = Read("v4");
  EXPECT_EQ(m.Release, "v4");
  EXPECT_EQ(m.Sequence, 4u);
  // Midnight UTC at the start of 2099-01-01, in seconds since 1970.
  EXPECT_EQ(m.Expires, 4070908800);
  EXPECT_EQ(m.NextKey, next);
  EXPECT_EQ(m.DescriptionDigest, StrongDigestOf(dir.Read("www/v4/update.dat")));
  // Digests are taken from the files under www, not from the source: the log may be converted on
  // its way there, and clients see the converted bytes.
  EXPECT_EQ(m.ChangeLogDigest, StrongDigestOf(dir.Read("www/v4/log.dat")));
  // Comparing the whole map also catches an extra or missing file. Its keys use '\', as the names
  // in update.dat do.
  EXPECT_EQ(
      m.Files,
      (std::map<std::string, std::string>{
          {"app.exe", StrongDigestOf(dir.Read("www/v4/update/app.exe"))},
          {"data\\read me.txt", StrongDigestOf(dir.Read("www/v4/update/data/read me.txt"))}}));
  // Updaters that predate the manifest still find their signature.
  EXPECT_TRUE(
      VerifyRelease(pub, "v4", dir.Read("www/v4/update.dat"), dir.Read("www/v4/update.dat.sig")));
}

TEST_F(ReleaseSigningTest, PreviousReleaseGivesTheNextSequence) {
  // The manifest of v1 holds 41, so v2 gets 42 and v3, which follows v2, gets 43.
  ASSERT_EQ(Publish("v1", {"--sign", Key(), "--sequence", "41"}).status, 0);
  const Published run = Publish("v2", {"--sign", Key(), "--previous", dir.Path() + "www/v1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read("v2").Sequence, 42u);
  // Without --expires the manifest carries no expiry at all, not a zero.
  EXPECT_FALSE(Read("v2").Expires);
  const Published relative =
      Publish("v3", {"--sign", Key(), "--expires", "30d", "--previous", dir.Path() + "www/v2"});
  ASSERT_EQ(relative.status, 0) << relative.err;
  const ReleaseManifest v3 = Read("v3");
  EXPECT_EQ(v3.Sequence, 43u);
  ASSERT_TRUE(v3.Expires);
  // 30 days are 2592000 seconds from the moment the command ran. The hour of tolerance covers the
  // time that passes until this line.
  EXPECT_NEAR(static_cast<double>(*v3.Expires), static_cast<double>(UnixTimeNow() + 30 * 86400),
              3600.0);
}

TEST_F(ReleaseSigningTest, UnusableOptionsWriteNothing) {
  // Published without a signature, this release serves twice: it must have no manifest, and a case
  // below names it as the previous release.
  ASSERT_EQ(Publish("unsigned", {}).status, 0);
  EXPECT_FALSE(dir.Exists("www/unsigned/manifest.dat"));
  const std::string key = Key();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {"a sequence without --sign", {"--sequence", "3"}, 2, "need --sign"},
      {"--sign without a sequence", {"--sign", key}, 2, "--sequence N or --previous DIR"},
      {"both", {"--sign", key, "--sequence", "3", "--previous", "x"}, 2, "one of them"},
      {"a negative sequence", {"--sign", key, "--sequence", "-3"}, 1, "not a whole number"},
      {"a sequence past 64 bits",
       {"--sign", key, "--sequence", "18446744073709551616"},
       1,
       "not a whole number"},
      {"an unsigned previous release",
       {"--sign", key, "--previous", dir.Path() + "www/unsigned"},
       1,
       "holds no manifest.dat"},
      {"an expiry in the past",
       {"--sign", key, "--sequence", "3", "--expires", "2001-01-01"},
       1,
       "in the past"},
      {"an expiry that is no time",
       {"--sign", key, "--sequence", "3", "--expires", "soon"},
       1,
       "--expires soon"},
      {"a next key that is no key",
       {"--sign", key, "--sequence", "3", "--next-key", "abc"},
       1,
       "--next-key"},
  };
  for (const auto& c : cases) {
    const Published run = Publish("v9", c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
    // www is there from the unsigned release, so the check is for v9 alone. No case may create it,
    // or the later ones would prove nothing.
    EXPECT_FALSE(dir.Exists("www/v9")) << c.what;
  }
}

}  // namespace
}  // namespace kestrel
