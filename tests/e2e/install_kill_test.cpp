// kestrel-update killed with SIGKILL during the install of a release of a
// few thousand files, then run again: the host folder is exactly the old
// or exactly the new release, never a mix; when new, the version is
// stamped and the runset program ran once. The kill lands at a chosen
// call of the install's file operations (KESTREL_FAULT, src/app/
// fault_env.h), so the points are spread over every stage of the install.
// Also: two runs on one host folder, and an interrupted rollback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <sstream>

#include "e2e/e2e_support.h"
#include "testing/child_process.h"
#include "testing/nginx_server.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;

constexpr int kChanged = 1200;  // host files the release replaces
constexpr int kAdded = 600;     // new files, half of them in new folders
constexpr int kRetired = 40;    // host files the release deletes

std::string Name(const char* stem, int i) {
  return std::string(stem) + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
}

std::set<std::string> Folders(const std::string& root) {
  std::set<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel == "UpdateTemp") {
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      folders.insert(rel);
    }
  }
  return folders;
}

// The old host (kept as a template), the new release published under
// www/, and nginx serving it.
class KillFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::Available()) GTEST_SKIP() << "nginx missing";
    old_ = dir_.Path() + "old/";
    src_ = dir_.Path() + "src/";
    for (int i = 0; i < kChanged; ++i) {
      dir_.Write("old/" + Name("d", i), "old " + std::to_string(i) + "\n");
      dir_.Write("src/" + Name("d", i), "new " + std::to_string(i) + "\n");
    }
    for (int i = 0; i < kAdded; ++i) {
      dir_.Write("src/" + Name(i % 2 ? "n" : "d", i + kChanged), "added\n");
    }
    std::vector<std::string> argv = {kPublish,  "release",  src_,       "--name",   "v2",
                                     "--out",   www(),      "--runset", "setup.sh", "--verfile",
                                     "ver.ini", "--delete", "plugins"};
    for (int i = 0; i < kRetired; ++i) {
      dir_.Write("old/retired/r" + std::to_string(i) + ".txt", "retire me\n");
      argv.insert(argv.end(), {"--delete", "retired/r" + std::to_string(i) + ".txt"});
    }
    dir_.Write("old/plugins", "a file that the release turns into a folder\n");
    dir_.Write("src/plugins/x.so", "plugin\n");
    dir_.Write("old/ver.ini", "[app]\r\nver=v1\r\n");
    // Logs each run; while the file "hold" exists it keeps the install
    // waiting (the two-runs test).
    dir_.Write("src/setup.sh", "#!/bin/sh\necho ran >> '" + dir_.Path() +
                                   "runs.log'\ni=0; while [ -e '" + dir_.Path() +
                                   "hold' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    chmod((src_ + "setup.sh").c_str(), 0755);
    RunResult r = RunToEnd(argv);
    ASSERT_EQ(r.status, 0) << r.output;
    server_ = std::make_unique<NginxServer>(www());
    r = RunToEnd({kPublish, "encipher", server_->BaseUrl()});
    web_ = r.output.substr(0, r.output.find('\n'));
    r = RunToEnd({kPublish, "list", "app=v2"});
    list_ = r.output;
    old_tree_ = Tree(old_);
    old_folders_ = Folders(old_);
    new_tree_ = old_tree_;
    new_tree_.erase("plugins");
    for (int i = 0; i < kRetired; ++i) new_tree_.erase("retired/r" + std::to_string(i) + ".txt");
    for (const auto& [name, content] : Tree(src_)) new_tree_[name] = content;
    new_tree_["ver.ini"] = "[app]\r\nver=v2\r\n";
  }

  std::string www() const { return dir_.Path() + "www/"; }
  std::string Settings() const { return dir_.Path() + "settings.ini"; }

  // A fresh host folder at the old release with every changed file staged
  // already, as a finished download leaves it: the runs spend their time
  // in the install.
  std::string FreshHost(const std::string& name) {
    const std::string host = dir_.Path() + name + "/";
    fs::remove_all(host);
    // Hard links: the install renames over host files and never writes
    // into one, so the templates stay as they are, and no data are copied
    // (or flushed) again for every point.
    const auto links = fs::copy_options::recursive | fs::copy_options::create_hard_links;
    fs::copy(old_, host, links);
    fs::create_directories(host + "UpdateTemp");
    fs::copy(src_, host + "UpdateTemp/update", links);
    testing::WriteNative(dir_.Path() + "settings.ini", "[app]\r\nweb=" + web_ + "\r\n");
    testing::WriteNative(host + "UpdateTemp/list.dat", list_);
    fs::remove(dir_.Path() + "runs.log");
    return host;
  }

  RunResult Update(const std::string& host, const std::string& fault = "") {
    if (fault.empty()) {
      unsetenv("KESTREL_FAULT");
    } else {
      setenv("KESTREL_FAULT", fault.c_str(), 1);
    }
    RunResult r = RunToEnd(
        {kUpdate, "--base-dir", host, "--list-key", "app", "--settings", Settings(), "--yes"});
    unsetenv("KESTREL_FAULT");
    return r;
  }

  std::string Runs() const {
    return dir_.Exists("runs.log") ? dir_.Read("runs.log") : std::string();
  }
  bool IsOld(const std::string& host) {
    return TreeDiff(Tree(host), old_tree_).empty() && Folders(host) == old_folders_;
  }
  bool IsNew(const std::string& host) { return TreeDiff(Tree(host), new_tree_).empty(); }

  // Killed at `fault`, then run again: exactly old or exactly new.
  void KillAndRecover(const std::string& fault) {
    SCOPED_TRACE(fault);
    const std::string host = FreshHost("host");
    RunResult first = Update(host, fault);
    if (first.status == 0) return;  // the point lies beyond this install
    ASSERT_EQ(first.status, 128 + SIGKILL) << first.output;
    RunResult second = Update(host);
    if (IsNew(host)) {
      EXPECT_EQ(second.status, 0) << second.output;
      // Killed before the journal was in place, nothing had been touched
      // and the second run installs as usual.
      const bool journaled =
          second.output.find("unfinished install was completed") != std::string::npos;
      EXPECT_TRUE(journaled || second.output.find("updated to v2") != std::string::npos)
          << second.output;
      EXPECT_EQ(Runs(), "ran\n") << "the runset program runs once";
    } else {
      ASSERT_TRUE(IsOld(host)) << "mixed: " << TreeDiff(Tree(host), old_tree_);
      EXPECT_EQ(second.status, 10) << second.output;
      // The next run installs, with the staged files kept.
      RunResult third = Update(host);
      EXPECT_EQ(third.status, 0) << third.output;
      EXPECT_TRUE(IsNew(host)) << TreeDiff(Tree(host), new_tree_);
    }
    EXPECT_FALSE(fs::exists(host + "UpdateTemp/install.journal"));
    EXPECT_FALSE(fs::exists(host + "UpdateTemp/backup"));
    ++kills_;
  }

  testing::TempDir dir_;
  std::string old_, src_, web_, list_;
  std::unique_ptr<NginxServer> server_;
  std::map<std::string, std::string> old_tree_, new_tree_;
  std::set<std::string> old_folders_;
  int kills_ = 0;
};

// The points, by stage. Rename 1 places the journal, then come the
// placements (about 1,800). Tree 1 empties the backup folder, 2 and 3
// remove backup and staging at the end. Links: the backups. Appends: the
// journal's records, one per stage. Removals: the cleared file, the 40
// retired files, the journal at the very end (42).
TEST_F(KillFixture, KilledWhileTheJournalAndTheBackupAreMadeTheNextRunEndsOldOrNew) {
  for (const char* fault : {"kill:write:1", "kill:rename:1", "kill:tree:1", "kill:link:1",
                            "kill:link:700", "kill:flushdir:2"}) {
    KillAndRecover(fault);
  }
  EXPECT_GE(kills_, 4);
}

TEST_F(KillFixture, KilledDuringThePlacementTheNextRunEndsOldOrNew) {
  for (const char* fault : {"kill:rename:2", "kill:remove:1", "kill:rename:600", "kill:rename:1200",
                            "kill:rename:1790"}) {
    KillAndRecover(fault);
  }
  EXPECT_GE(kills_, 5);
}

TEST_F(KillFixture, KilledAfterThePlacementTheNextRunEndsNew) {
  for (const char* fault : {"kill:append:2", "kill:remove:10", "kill:append:4", "kill:append:6",
                            "kill:tree:2", "kill:tree:3", "kill:remove:42"}) {
    KillAndRecover(fault);
  }
  EXPECT_GE(kills_, 5);
}

// A placement that fails starts a rollback, which is killed in turn: the
// next run resumes the rollback (it never starts the copy again).
TEST_F(KillFixture, AKilledRollbackIsResumedToTheOldHost) {
  const std::string host = FreshHost("host");
  // One file in the way of its own name: a folder holds it.
  fs::remove(host + "UpdateTemp/update/" + Name("d", 900));
  fs::remove(host + Name("d", 900));
  fs::create_directories(host + Name("d", 900) + "/blocker");
  const auto before = Tree(host);
  const auto before_folders = Folders(host);
  // The rollback's renames come after the ~900 placements' renames.
  RunResult first = Update(host, "kill:rename:1300");
  ASSERT_EQ(first.status, 128 + SIGKILL) << first.output;
  const std::string journal = testing::ReadNative(host + "UpdateTemp/install.journal");
  EXPECT_NE(journal.find("step rolling-back"), std::string::npos);
  RunResult second = Update(host);
  EXPECT_EQ(second.status, 10) << second.output;
  EXPECT_NE(second.output.find("rolled back"), std::string::npos) << second.output;
  EXPECT_EQ(TreeDiff(Tree(host), before), "");
  EXPECT_EQ(Folders(host), before_folders);
  EXPECT_TRUE(fs::exists(host + "UpdateTemp/update/" + Name("d", 5))) << "staged files are kept";
}

// Two runs on one host folder: the second waits, then ends with 12 and
// touches nothing, while the first installs.
TEST_F(KillFixture, ASecondRunOnTheSameFolderEndsWithoutTouchingIt) {
  const std::string host = FreshHost("host");
  // The first run's runset program holds it in the install until released.
  const std::string hold = dir_.Path() + "hold";
  testing::WriteNative(hold, "");
  const std::string out = dir_.Path() + "first.out";
  testing::ChildProcess first(
      kUpdate, {"--base-dir", host, "--list-key", "app", "--settings", Settings(), "--yes"}, out);
  ASSERT_TRUE(WaitFor([&] { return !Runs().empty(); }, 120)) << testing::ReadNative(out);
  const auto during = Tree(host);
  RunResult second = Update(host);
  EXPECT_EQ(second.status, 12) << second.output;
  EXPECT_NE(second.output.find("another update is running in this folder"), std::string::npos)
      << second.output;
  EXPECT_EQ(TreeDiff(Tree(host), during), "");
  fs::remove(hold);
  EXPECT_EQ(first.WaitForStatus(120000), 0) << testing::ReadNative(out);
  // The lock went with the first run: a third run finds nothing to do.
  RunResult third = Update(host);
  EXPECT_EQ(third.status, 3) << third.output;
}

}  // namespace
}  // namespace kestrel::e2e
