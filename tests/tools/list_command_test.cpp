// kestrel-publish list: the selector it writes, read by the updater's INI
// reader the way the check reads list.dat.
#include "publish/list_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

// A failed conversion is recorded against the test but does not stop it; the caller goes on with
// whatever `out` holds.
std::string Gbk(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp936(utf8, out)) << utf8;
  return out;
}

TEST(ListCommandTest, TheCheckFindsEachReleaseByItsKey) {
  testing::TempDir dir;
  for (bool disabled : {false, true}) {
    std::vector<std::string> args = {"app=v2", "工具=版本 3"};
    if (disabled) args.push_back("--disabled");
    std::ostringstream out, err;
    ASSERT_EQ(publish::ListCommand(args, out, err), 0) << err.str();
    testing::WriteNative(dir.Path() + "list.dat", out.str());
    platform::TIniFile ini(dir.Path8() + "list.dat");
    // The default is 1, so the disabled round passes only if the reader finds a written Enabled
    // value of 0.
    EXPECT_EQ(ini.ReadInteger("USE", "Enabled", 1), disabled ? 0 : 1);
    std::vector<std::string> keys;
    ini.ReadSection("LIST", keys);
    // The order counts too: keys come back in the order of the arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", Gbk("工具")}));
    // The key was written as "app" and is found as "APP". Lookup ignores letter case, which is why
    // the next test expects app and APP together to be refused as one key given twice.
    EXPECT_EQ(ini.ReadString("LIST", "APP", ""), "v2");
    EXPECT_EQ(ini.ReadString("LIST", Gbk("工具"), ""), Gbk("版本 3"));
  }
}

// Status 2 marks a command line that is wrong as a whole, with no pair or an unknown option;
// status 1 marks a pair whose key or name is refused.
TEST(ListCommandTest, RefusesPairsTheCheckWouldMisread) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "at least one KEY=NAME"},    {{"app"}, 1, "expected KEY=NAME"},
      {{"=v2"}, 1, "the key must be"},     {{"[app=v2"}, 1, "the key must be"},
      {{" app=v2"}, 1, "the key must be"}, {{"app=v2", "APP=v3"}, 1, "given twice"},
      {{"app="}, 1, "release name"},       {{"app=../v2"}, 1, "release name"},
      {{"app=a/b"}, 1, "release name"},    {{"app=v%32"}, 1, "release name"},
      {{"app=😀"}, 1, "release name"},      {{"app=v2", "--enable"}, 2, "unknown option --enable"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(publish::ListCommand(c.args, out, err), c.status) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    // Nothing may be written on a refusal, even when an earlier pair was good, as in app=v2
    // followed by APP=v3.
    EXPECT_EQ(out.str(), "") << c.message;
  }
}

}  // namespace
}  // namespace kestrel
