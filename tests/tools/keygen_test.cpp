#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "update/release_signature.h"

namespace kestrel {
namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun RunPublish(const testing::TempDir& dir, const std::string& args) {
  const std::string command = std::string("'") + KESTREL_BINARY_DIR + "/tools/kestrel-publish' " +
                              args + " >'" + dir.Path() + "out' 2>'" + dir.Path() + "err'";
  ToolRun run;
  int raw = std::system(command.c_str());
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
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(dir.Read("release.key"), first);
  EXPECT_EQ(RunPublish(dir, "keygen").status, 2);
  EXPECT_EQ(RunPublish(dir, "keygen a b").status, 2);
}

}  // namespace
}  // namespace kestrel
