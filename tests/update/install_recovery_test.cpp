// An install cut off at any point, then finished by the next run: the host
// folder ends exactly old or exactly new. The cut is made in-process by a
// file service whose Nth call of an operation never returns (it throws
// past the install, leaving the disk as a crash would), so that every
// stage is reached deterministically; the whole-program version with
// SIGKILL is in e2e/install_kill_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/md5_digest.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"
#include "update/file_service.h"
#include "update/install_journal.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

struct Crash {};

// The real file service without its flushes: a cut in-process loses no
// written data, and flushing every file of every run would only slow the
// matrix down. What the flushes guard against is the SIGKILL test's part.
class Unflushed : public FileService {
 public:
  bool FlushFile(std::string_view) override { return true; }
  bool FlushFolder(std::string_view) override { return true; }
};

FileService& Files() {
  static Unflushed files;
  return files;
}

// Every entry under `dir` but "UpdateTemp": kind, mode and content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (rel == "UpdateTemp") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    lstat(it->path().c_str(), &st);
    const std::string kind =
        it->is_directory() ? "dir" : "file:" + testing::ReadNative(it->path().string());
    tree[rel] = kind + " mode " + std::to_string(st.st_mode & 07777);
  }
  return tree;
}

// A release of `kFiles` files over a host of the old version: changed and
// new files (some in new folders), one file that becomes a folder, retired
// files, a runset program that logs each run outside the host folder, and
// a version file.
constexpr int kFiles = 120;

class Release {
 public:
  Release() {
    host_ = root_.Path() + "host/";
    fs::create_directories(host_ + "UpdateTemp/update");
    platform::FromNativePath(host_, host8_);
    std::string update = "[update]\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
      const std::string fresh = "new " + std::to_string(i);
      if (i % 5 != 0) Host(rel, "old " + std::to_string(i));  // every fifth is new
      Stage(i % 11 == 0 ? "n" + rel : rel, fresh, update);
    }
    Host("plugins", "a file that the release turns into a folder");
    Stage("plugins/x.so", "plugin", update);
    Host("retired.txt", "retire me");
    Host("ver.ini", "[app]\nver=1\n");
    const std::string log = root_.Path() + "runs.log";
    Stage("setup.sh", "#!/bin/sh\necho ran >> '" + log + "'\n", update);
    root_.Write("host/UpdateTemp/update.dat",
                update +
                    "[delete]\nretired.txt=\nplugins=\n[runset]\n1=setup.sh\n"
                    "[verfile]\nfile=ver.ini\n");
    old_ = Snapshot(host_);
  }

  void Host(const std::string& rel, const std::string& content) {
    root_.Write("host/" + rel, content);
  }
  void Stage(const std::string& rel, const std::string& content, std::string& update) {
    root_.Write("host/UpdateTemp/update/" + rel, content);
    std::string key = rel;
    for (char& c : key) c = c == '/' ? '\\' : c;
    update += key + "=" + Md5OfBytes(content) + "\n";
    staged_[rel] = content;
  }

  std::unique_ptr<TUpdate> Engine(FileService* files) {
    auto engine = std::make_unique<TUpdate>(&window_, host8_);
    engine->SetListValueForTest("v2");
    engine->SetFileService(files != nullptr ? *files : Files());
    return engine;
  }

  const testing::TempDir& Root() const { return root_; }

  // Runs the install with `faulty`; true when it was cut off.
  bool InstallCutOff(FaultyFileService& faulty) {
    try {
      Engine(&faulty)->InstallThreadBody();
    } catch (const Crash&) {
      return true;
    }
    return false;
  }

  std::string Runs() const {
    return root_.Exists("runs.log") ? root_.Read("runs.log") : std::string();
  }
  std::map<std::string, std::string> Expected() {
    std::map<std::string, std::string> tree = old_;
    tree.erase("retired.txt");
    tree.erase("plugins");
    for (const auto& [rel, content] : staged_) {
      for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path()) {
        tree[p.string()] = "dir mode 493";
      }
      tree[rel] = "file:" + content + (rel == "setup.sh" ? " mode 493" : " mode 420");
    }
    tree["ver.ini"] = "file:[app]\nver=v2\n mode 420";
    return tree;
  }
  // Exactly new (version stamped, runset once) or exactly old, and the
  // journal and backup gone either way.
  void ExpectOldOrNew(const std::string& where) {
    const auto now = Snapshot(host_);
    if (now == old_) {
      EXPECT_EQ(Runs().find("ran\nran"), std::string::npos) << where;
    } else {
      EXPECT_EQ(now, Expected()) << where;
      EXPECT_EQ(Runs(), "ran\n") << where << ": the runset program runs exactly once";
    }
    EXPECT_FALSE(root_.Exists("host/UpdateTemp/install.journal")) << where;
    EXPECT_FALSE(root_.Exists("host/UpdateTemp/backup")) << where;
  }

 private:
  testing::TempDir root_;

 public:
  std::string host_, host8_;
  testing::RecordingTarget window_;
  std::map<std::string, std::string> old_;
  std::map<std::string, std::string> staged_;
};

TEST(RecoveryTest, AnUncutInstallGivesTheNewReleaseAndLeavesNoJournal) {
  Release r;
  r.Engine(nullptr)->InstallThreadBody();
  r.ExpectOldOrNew("uncut");
  EXPECT_EQ(Snapshot(r.host_), r.Expected());
  EXPECT_EQ(r.Engine(nullptr)->RecoverInstall(), TUpdate::RecoveryResult::kNone);
}

// Cut at spread calls of every operation the install makes, then
// recovered by a fresh engine, as the next run would.
TEST(RecoveryTest, CutAnywhereTheNextRunEndsExactlyOldOrExactlyNew) {
  // How many calls each operation gets in a whole install.
  std::map<FileOp, int> totals;
  {
    Release counted;
    FaultyFileService counting(Files());
    counted.Engine(&counting)->InstallThreadBody();
    for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) {
      totals[static_cast<FileOp>(op)] = counting.Calls(static_cast<FileOp>(op));
    }
  }
  ASSERT_GT(totals[FileOp::kRename], kFiles);
  int cuts = 0;
  for (const auto& [op, total] : totals) {
    for (int nth : {1, total / 2, total}) {
      if (nth < 1 || total == 0) continue;
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      Release r;
      FaultyFileService faulty(Files());
      faulty.OnNth(op, nth, [] { throw Crash{}; });
      if (!r.InstallCutOff(faulty)) continue;
      ++cuts;
      const auto result = r.Engine(nullptr)->RecoverInstall();
      // Cut before the journal was in place, or after it was removed:
      // there is nothing to recover, and the host is old or new already.
      EXPECT_NE(result, TUpdate::RecoveryResult::kFailed);
      r.ExpectOldOrNew("after recovery");
    }
  }
  EXPECT_GE(cuts, 15);
}

// A file that cannot be placed starts a rollback; the rollback itself is
// cut off; the next run resumes it (it never starts the copy again) and
// the host is exactly old, the staged files kept for the next run.
TEST(RecoveryTest, AnInterruptedRollbackIsResumed) {
  for (int into_rollback : {1, 10, 40}) {
    SCOPED_TRACE(into_rollback);
    Release r;
    FaultyFileService faulty(Files());
    // Half the files are placed when one can be neither moved nor copied.
    faulty.FailNth(FileOp::kFlushFile, kFiles / 2);
    faulty.FailNth(FileOp::kCopy, 1);
    bool cut = false;
    try {
      auto engine = r.Engine(&faulty);
      // After the failure, the rollback's own renames follow.
      r.window_.on_message = [&](const testing::Recorded& m) {
        if (m.code == NotifyCode::kDeletingFiles)
          faulty.OnNth(FileOp::kRename, into_rollback, [] { throw Crash{}; });
      };
      engine->InstallThreadBody();
    } catch (const Crash&) {
      cut = true;
    }
    r.window_.on_message = nullptr;
    ASSERT_TRUE(cut);
    InstallJournal journal(DefaultFileService(), r.host8_ + "UpdateTemp\\");
    ASSERT_TRUE(journal.Load());
    EXPECT_TRUE(journal.State().RollingBack);
    EXPECT_EQ(r.Engine(nullptr)->RecoverInstall(), TUpdate::RecoveryResult::kRolledBack);
    EXPECT_EQ(Snapshot(r.host_), r.old_);
    for (const auto& [rel, content] : r.staged_) {
      EXPECT_EQ(r.Root().Read("host/UpdateTemp/update/" + rel), content) << rel << " kept";
    }
    EXPECT_FALSE(r.Root().Exists("host/UpdateTemp/install.journal"));
  }
}

// Every failing operation of the forward path ends in a rollback to
// exactly the old host, reported with LPARAM 1 and a reason.
TEST(RecoveryTest, AFailedCallAnywhereRollsBackToTheOldHost) {
  // A placement that cannot rename falls back to a copy, so those cases
  // make the copy fail too.
  const struct {
    const char* name;
    FileOp op;
    int nth;
    bool no_copy;
  } cases[] = {
      {"journal", FileOp::kWriteFile, 1, false},
      {"backup", FileOp::kFlushFolder, 2, false},
      {"first placement", FileOp::kFlushFile, 2, true},
      {"a later placement", FileOp::kFlushFile, 60, true},
      {"new folder", FileOp::kCreateFolders, 3, false},
      {"clearing the way", FileOp::kRemoveFile, 1, false},
      {"journal record", FileOp::kAppend, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release r;
    FaultyFileService faulty(Files());
    faulty.FailNth(c.op, c.nth);
    if (c.no_copy) faulty.FailNth(FileOp::kCopy, 1);
    auto engine = r.Engine(&faulty);
    engine->InstallThreadBody();
    EXPECT_EQ(Snapshot(r.host_), r.old_);
    ASSERT_FALSE(r.window_.Snapshot().empty());
    EXPECT_EQ(r.window_.Snapshot().back().lparam, 1);
    EXPECT_NE(engine->GetProblem(), "");
    EXPECT_FALSE(r.Root().Exists("host/UpdateTemp/install.journal"));
  }
}

TEST(JournalTextTest, ATornLastRecordIsNotDoneAndDoesNotSpoilTheNext) {
  InstallPlan plan;
  plan.Release = "版本\n2";
  plan.VersionFile = "ver.ini";
  plan.Place.push_back({"a\\b.txt", "0123456789ABCDEF0123456789ABCDEF", true, false});
  plan.Place.push_back({"new name.bin", "", false, true});
  plan.Clear = {"plugins"};
  plan.Folders = {"plugins", "a\\c"};
  plan.Delete = {"old.txt"};
  plan.Runset = {"setup.sh", "two.sh"};
  plan.Run = {"app"};
  plan.Extras.push_back({"UpdateTemp\\seq", std::string("\0\1binary", 8)});
  const std::string text = FormatPlan(plan);
  const std::string placed = FormatStep(JournalStep::kPlaced, 0);
  const std::string runset = FormatStep(JournalStep::kRunsetStarted, 1);

  InstallPlan read;
  JournalState state;
  ASSERT_TRUE(ParseJournal(text + placed + runset.substr(0, runset.size() - 3), read, state));
  EXPECT_EQ(FormatPlan(read), text);
  EXPECT_TRUE(state.Placed);
  EXPECT_EQ(state.RunsetStarted, 0u) << "a torn record counts as not done";
  const std::string torn = FormatStep(JournalStep::kRunStarted, 0).substr(0, 9);
  ASSERT_TRUE(ParseJournal(text + torn + placed, read, state));
  EXPECT_TRUE(state.Placed) << "the record after a torn one still counts";
  EXPECT_FALSE(state.RunStarted);

  EXPECT_FALSE(ParseJournal(text.substr(0, text.size() - 3), read, state)) << "no plan end";
  EXPECT_FALSE(ParseJournal("garbage\n" + text, read, state));
  std::string unsafe = text;
  unsafe.replace(unsafe.find("delete old.txt"), 14, "delete ..\\etc");
  EXPECT_FALSE(ParseJournal(unsafe, read, state)) << "a path leaving the host folder";
}

}  // namespace
}  // namespace kestrel
