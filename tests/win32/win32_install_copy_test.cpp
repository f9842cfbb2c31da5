// The install's copy against a running program on Windows, where a file in
// use can be renamed but neither replaced nor deleted.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "support/Md5.h"
#include "testing/temp_dir.h"
#include "update/install_copy.h"
#include "win32_test_support.h"

namespace kestrel {
namespace {

using testing::kJou;

TEST(Win32InstallCopyTest, AProgramInUseIsRenamedAsideAndReplaced) {
  testing::TempDir dir;
  const std::string base = dir.Path8();
  const std::string name = "tray" + kJou + ".exe";
  ASSERT_TRUE(platform::ForceDirectories(base + "UpdateTemp\\update\\"));
  ASSERT_TRUE(testing::CopyWin32Helper(base + name));
  std::string helper;
  ASSERT_TRUE(platform::ReadWholeFile(base + name, helper));
  const std::string next = helper + "release 2";
  ASSERT_TRUE(platform::WriteWholeFile(base + "UpdateTemp\\update\\" + name, next));
  ASSERT_TRUE(RunProgram(base + name, false));
  for (int i = 0; i < 400 && !FindProcessByName(name); ++i) Sleep(50);
  ASSERT_TRUE(FindProcessByName(name));
  ASSERT_FALSE(platform::RemoveFile(base + name));  // in use: the system refuses

  StagedCopy copy{base + "UpdateTemp\\update\\", base, base + "UpdateTemp\\backup\\", {name}, {}};
  EXPECT_TRUE(CopyStagedFiles(copy));
  std::string placed;
  ASSERT_TRUE(platform::ReadWholeFile(base + name, placed));
  EXPECT_EQ(placed, next);
  EXPECT_TRUE(FindProcessByName(name));  // the old copy runs on, aside
  EXPECT_TRUE(platform::FileExists(base + "UpdateTemp\\backup\\" + name + ".in-use"));

  platform::THashedStringList names;
  names.Add(name);
  TerminateProcessesByName(names);
  // The next copy's start removes what the last one left in use.
  StagedCopy nothing{base + "UpdateTemp\\update\\", base, base + "UpdateTemp\\backup\\", {}, {}};
  EXPECT_TRUE(CopyStagedFiles(nothing));
  EXPECT_FALSE(platform::PathExists(base + "UpdateTemp\\backup\\"));
}

}  // namespace
}  // namespace kestrel
