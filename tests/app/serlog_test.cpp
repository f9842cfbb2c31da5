// The run log prepares its folder and removes an earlier run's log.
#include "app/Serlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace kestrel {
namespace {

// Each row sets up a folder, gives the log its file name and checks what that call alone did to
// the disk.
TEST(SerLogTest, PreparesTheFolderAndDeletesAnOldLog) {
  struct Case {
    const char* what;
    bool old_log;
    mode_t mode;
    bool kept;
  };
  const Case table[] = {
      {"no Log folder yet", false, 0, false},
      {"an earlier run's log", true, 0644, false},
      {"a read-only log", true, 0444, true},
  };
  for (const Case& c : table) {
    testing::TempDir dir;
    if (c.old_log) {
      dir.Write("Log/update.txt", "old");
      // On POSIX, deleting a file depends on its folder's permissions, so a 0444 log survives only
      // because the log code respects the file's mode.
      chmod((dir.Path() + "Log/update.txt").c_str(), c.mode);
    }
    TSerLog log;
    log.SetFileName(dir.Path8() + "Log\\update.txt");
    EXPECT_EQ(log.FileName(), dir.Path8() + "Log\\update.txt");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "Log")) << c.what;
    EXPECT_EQ(dir.Exists("Log/update.txt"), c.kept) << c.what;
    if (!c.kept) {
      // An empty folder also shows that setting the name creates no new log file.
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "Log")) << c.what;
    }
  }
}

TEST(SerLogTest, CreatesMissingParents) {
  testing::TempDir dir;
  TSerLog log;
  log.SetFileName(dir.Path8() + "a\\b\\Log\\update.txt");
  // All three levels, a, a/b and a/b/Log, were missing before the call.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "a/b/Log"));
}

}  // namespace
}  // namespace kestrel
