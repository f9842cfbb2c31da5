/*
 * Runs the built kestrel-publish program through the shell and checks what it leaves behind with
 * the library's own key parsers and signature checks. Keys travel as text: the secret one through
 * a file, the public one through standard output, and the tests join the two halves again. Output
 * is captured in two files inside the test's temporary folder, which the next run overwrites, so
 * results are taken from the returned ToolRun. The later tests build on a key made by the tool
 * itself, not on one prepared in advance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"
#include "update/release_manifest.h"

namespace kestrel {
namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// The shell splits `args`, so callers put single quotes around each path and a path must not hold
// one itself. "keygen a b" therefore reaches the tool as two file arguments.
ToolRun RunPublish(const testing::TempDir& dir, const std::string& args) {
  const std::string command = std::string("'") + KESTREL_BINARY_DIR + "/tools/kestrel-publish' " +
                              args + " >'" + dir.Path() + "out' 2>'" + dir.Path() + "err'";
  ToolRun run;
  int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512.
  // A shell that did not exit normally gives -1, which matches no expected status.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = dir.Read("out");
  run.err = dir.Read("err");
  return run;
}

TEST(KeygenTest, WritesAnOwnerOnlySecretKeyAndPrintsItsPublicKey) {
  testing::TempDir dir;
  ToolRun run = RunPublish(dir, "keygen '" + dir.Path() + "release.key'");
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat st;
  ASSERT_EQ(stat((dir.Path() + "release.key").c_str(), &st), 0);
  // The mask keeps the permission and setuid, setgid and sticky bits and drops the file type, so
  // 0100600 compares as 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ReleaseSecretKey secret;
  ReleasePublicKey printed, derived;
  ASSERT_TRUE(ParseReleaseSecretKey(dir.Read("release.key"), secret));
  ASSERT_TRUE(ParseReleasePublicKey(run.out, printed)) << run.out;
  PublicKeyOf(secret, derived);
  EXPECT_EQ(printed, derived);
  EXPECT_TRUE(VerifyRelease(printed, "v1", "[update]\n", SignRelease(secret, "v1", "[update]\n")));
  // The secret never reaches the terminal.
  EXPECT_EQ(run.out.find(dir.Read("release.key").substr(0, 64)), std::string::npos);
}

TEST(KeygenTest, NeverReplacesAnExistingKeyFile) {
  testing::TempDir dir;
  ASSERT_EQ(RunPublish(dir, "keygen '" + dir.Path() + "release.key'").status, 0);
  const std::string first = dir.Read("release.key");
  ToolRun again = RunPublish(dir, "keygen '" + dir.Path() + "release.key'");
  // A run that fails gives 1; a wrong number of arguments, as below, gives 2.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(dir.Read("release.key"), first);
  EXPECT_EQ(RunPublish(dir, "keygen").status, 2);
  EXPECT_EQ(RunPublish(dir, "keygen a b").status, 2);
}

TEST(KeygenTest, ReleaseSignedWithTheKeyVerifiesUnderItsName) {
  testing::TempDir dir;
  ToolRun keygen = RunPublish(dir, "keygen '" + dir.Path() + "release.key'");
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  ReleasePublicKey pub;
  ASSERT_TRUE(ParseReleasePublicKey(keygen.out, pub));
  dir.Write("src/app.exe", "program");
  // A Chinese name: signed as the code page 936 bytes list.dat will hold.
  const std::string name8 = "\xCA\xFD\xBE\xDD";
  ToolRun run =
      RunPublish(dir, "release '" + dir.Path() + "src' --name '数据' --out '" + dir.Path() +
                          "site' --sign '" + dir.Path() + "release.key' --sequence 1");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string description = dir.Read("site/" + name8 + "/update.dat");
  const std::string signature = dir.Read("site/" + name8 + "/update.dat.sig");
  EXPECT_TRUE(VerifyRelease(pub, name8, description, signature)) << signature;
  // The name is part of what is signed: the same description and signature must fail under another
  // name.
  EXPECT_FALSE(VerifyRelease(pub, "v1", description, signature));
  ReleaseManifest manifest;
  EXPECT_TRUE(VerifyManifest(pub, dir.Read("site/" + name8 + "/manifest.dat"), manifest));
  EXPECT_EQ(manifest.Release, name8);

  // Without --sign there is no signature file; with a bad key, no release.
  ASSERT_EQ(
      RunPublish(dir, "release '" + dir.Path() + "src' --name v1 --out '" + dir.Path() + "site'")
          .status,
      0);
  EXPECT_FALSE(dir.Exists("site/v1/update.dat.sig"));
  dir.Write("bad.key", "0123\n");
  // site already exists from the runs above, so only the absence of v2 shows that the key was
  // refused before anything was laid out.
  ToolRun bad = RunPublish(dir, "release '" + dir.Path() + "src' --name v2 --out '" + dir.Path() +
                                    "site' --sign '" + dir.Path() + "bad.key' --sequence 1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("--sign"), std::string::npos);
  EXPECT_FALSE(dir.Exists("site/v2"));
}

}  // namespace
}  // namespace kestrel
