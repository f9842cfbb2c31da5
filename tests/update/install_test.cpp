// The install phase against real folders and real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "support/md5_digest.h"
#include "testing/child_process.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using enum NotifyCode;

namespace fs = std::filesystem;
using testing::TempDir;

const std::vector<NotifyCode> kInstallCodes{kClosingPrograms, kCopyingFiles, kDeletingFiles,
                                            kStartingPrograms, kInstallOver};

uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every entry under `dir` (relative path -> kind, mode and content), for
// comparing a folder byte for byte before and after.
std::map<std::string, std::string> TreeSnapshot(const std::string& dir, const std::string& skip) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (rel == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string kind = it->is_directory() ? "dir" : "file:" + testing::ReadNative(it->path());
    tree[rel] = kind + " mode " + std::to_string(ModeOf(it->path()));
  }
  return tree;
}

// A folder into which nothing can be written, not even by root: the
// immutable attribute where the caller may set it, else the permission bits
// (which bind everyone but root). Undone by the destructor.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      ok_ = chmod(path_.c_str(), 0555) == 0;
      return;
    }
    ok_ = SetImmutable(true);
  }
  ~UnwritableFolder() {
    if (geteuid() == 0) SetImmutable(false);
    chmod(path_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  bool SetImmutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = root_.Path() + "host/";
    fs::create_directory(host_);
    platform::FromNativePath(host_, host8_);
    engine_ = std::make_unique<TUpdate>(&window_, host8_);
    engine_->SetListValueForTest("2.0.1");
  }

  void Describe(const std::string& text) { Host("UpdateTemp/update.dat", text); }
  std::string Stage(const std::string& rel, const std::string& content) {
    return Host("UpdateTemp/update/" + rel, content);
  }
  std::string Host(const std::string& rel, const std::string& content, uint32_t mode = 0644) {
    std::string path = root_.Write("host/" + rel, content);
    chmod(path.c_str(), mode);
    return path;
  }
  std::string HostFile(const std::string& rel) const { return root_.Read("host/" + rel); }
  bool InHost(const std::string& rel) const { return root_.Exists("host/" + rel); }
  // A script that appends `line` to the shared log, outside the host folder.
  std::string Script(const std::string& line, const std::string& extra = "") const {
    return "#!/bin/sh\necho \"" + line + "\" >> '" + Log() + "'\n" + extra;
  }
  std::string Log() const { return root_.Path() + "log"; }

  void Install() { engine_->InstallThreadBody(); }

  void ExpectCodesInOrder(platform::LParam closing) const {
    std::vector<testing::Recorded> got = window_.Snapshot();
    ASSERT_EQ(window_.Codes(), kInstallCodes);
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_TRUE(got[i].sent) << got[i].code;
      EXPECT_EQ(got[i].lparam, 0) << got[i].code;
    }
    EXPECT_FALSE(got.back().sent) << "kInstallOver is posted";
    EXPECT_EQ(got.back().lparam, closing);
  }

  TempDir root_;  // holds host/ and, for traversal tests, outside/
  std::string host_;
  std::string host8_;
  testing::RecordingTarget window_;
  std::unique_ptr<TUpdate> engine_;
};

TEST_F(InstallTest, WithoutDescriptionEveryCodeStillComesInOrder) {
  Install();
  ExpectCodesInOrder(0);
  EXPECT_TRUE(InHost("UpdateTemp"));
}

TEST_F(InstallTest, CopiesStagedFilesReplacingAndCreatingDeepFolders) {
  Host("a.txt", "old a", 0640);
  Host("keep.txt", "keep");
  Stage("a.txt", "new a");
  Stage("deep/er/est/n.bin", "new n");
  Stage("数据/x.dat", "gbk");
  Describe(
      "[update]\r\na.txt=1\r\ndeep\\er\\est\\n.bin=2\r\nkeep.txt=3\r\nmissing\\sub\\m.txt=4\r\n"
      "\xCA\xFD\xBE\xDD\\x.dat=5\r\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(HostFile("a.txt"), "new a");
  EXPECT_EQ(ModeOf(host_ + "a.txt"), 0640u) << "a replaced file keeps its permission bits";
  EXPECT_EQ(HostFile("deep/er/est/n.bin"), "new n");
  EXPECT_EQ(HostFile("数据/x.dat"), "gbk");
  EXPECT_EQ(HostFile("keep.txt"), "keep") << "no staged copy: the host file stays";
  EXPECT_TRUE(fs::is_directory(host_ + "missing/sub")) << "its folder is made all the same";
  EXPECT_FALSE(InHost("missing/sub/m.txt"));
  // Staging and backup are gone; the description and nothing else remains.
  std::vector<std::string> temp;
  for (const auto& entry : fs::directory_iterator(host_ + "UpdateTemp")) {
    temp.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(temp, std::vector<std::string>{"update.dat"});
  for (const auto& entry : fs::recursive_directory_iterator(host_)) {
    EXPECT_EQ(entry.path().string().find(".kestrel-new"), std::string::npos) << entry.path();
  }
}

TEST_F(InstallTest, DeleteRemovesFilesOnlyAndAfterTheCopy) {
  Host("both.txt", "old");
  Host("retired.txt", "old");
  Host("folder/inner.txt", "inner");
  Stage("both.txt", "new");
  Describe(
      "[update]\nboth.txt=1\n[delete]\nboth.txt=\nretired.txt=\nfolder=\nabsent.txt=\n"
      "folder\\=\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_FALSE(InHost("both.txt")) << "copied first, then deleted";
  EXPECT_FALSE(InHost("retired.txt"));
  EXPECT_EQ(HostFile("folder/inner.txt"), "inner") << "folders are never removed";
}

TEST_F(InstallTest, RunsetProgramsRunInTurnThenRunProgramsStartWithoutWaiting) {
  Host("set1.sh", Script("set1 start", "sleep 0.3\n") + "echo 'set1 end' >> '" + Log() + "'\n",
       0755);
  Host("set2.sh", Script("set2 start", "sleep 0.3\n") + "echo 'set2 end' >> '" + Log() + "'\n",
       0755);
  const std::string go = root_.Path() + "go";
  Host("bin/run1.sh",
       Script("run1 start", "i=0; while [ ! -e '" + go +
                                "' ] && [ $i -lt 1200 ]; do\n"
                                "  sleep 0.05; i=$((i+1)); done\n") +
           "echo 'run1 end' >> '" + Log() + "'\n",
       0755);
  Host("run2.sh", Script("run2 start"), 0755);
  Describe(
      "[runset]\n1=set1.sh\n2=missing.sh\n3=\n4=set2.sh\n"
      "[run]\na=bin\\run1.sh\nb=gone.sh\nc=run2.sh\n");
  bool quiet_at_starting = false;
  window_.on_message = [&](const testing::Recorded& r) {
    if (r.code == kStartingPrograms) quiet_at_starting = !fs::exists(Log());
  };
  Install();

  ExpectCodesInOrder(0);
  EXPECT_TRUE(quiet_at_starting) << "kStartingPrograms comes before the first program";
  std::vector<std::string> lines = Lines(testing::ReadNative(Log()));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"set1 start", "set1 end", "set2 start", "set2 end"}));
  for (const std::string& line : lines) EXPECT_NE(line, "run1 end") << "run is not waited for";
  // The run programs were started; they log in their own time.
  testing::WriteNative(go, "");
  for (int i = 0; i < 6000 && Lines(testing::ReadNative(Log())).size() < 7; ++i) usleep(10000);
  lines = Lines(testing::ReadNative(Log()));
  ASSERT_EQ(lines.size(), 7u);
  std::vector<std::string> tail(lines.begin() + 4, lines.end());
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"run1 end", "run1 start", "run2 start"}));
}

TEST_F(InstallTest, PermissionBitsOfPlacedFiles) {
  Host("data.bin", "old", 0640);
  Host("tool.sh", "old", 0700);
  Host("plain.sh", "old", 0644);  // replaced and run: keeps its bits all the same
  Stage("data.bin", "new");
  Stage("tool.sh", Script("tool"));
  Stage("plain.sh", "new");
  Stage("bin/start.sh", Script("start"));  // staged files arrive without execute bits
  Stage("new.txt", "new");
  chmod((host_ + "UpdateTemp/update/bin/start.sh").c_str(), 0644);
  Describe(
      "[update]\ndata.bin=\ntool.sh=\nplain.sh=\nbin\\start.sh=\nnew.txt=\n"
      "[runset]\n1=bin\\start.sh\n[run]\n1=plain.sh\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(ModeOf(host_ + "data.bin"), 0640u);
  EXPECT_EQ(ModeOf(host_ + "tool.sh"), 0700u);
  EXPECT_EQ(ModeOf(host_ + "plain.sh"), 0644u);
  EXPECT_NE(ModeOf(host_ + "bin/start.sh") & 0111, 0u) << "a new program is made executable";
  EXPECT_EQ(ModeOf(host_ + "new.txt") & 0111, 0u);
  EXPECT_EQ(testing::ReadNative(Log()), "start\n") << "the new program ran";
}

// Staged files are normally moved into place; where the staging folder
// lets none be moved, they are copied beside their targets instead.
TEST_F(InstallTest, StagedFilesThatCannotBeMovedAreCopied) {
  Host("a.txt", "old a", 0640);
  Stage("a.txt", "new a");
  Stage("run.sh", Script("ran"));
  chmod((host_ + "UpdateTemp/update/run.sh").c_str(), 0644);
  Describe("[update]\na.txt=\nrun.sh=\n[runset]\n1=run.sh\n");
  UnwritableFolder locked(host_ + "UpdateTemp/update");
  if (!locked.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(HostFile("a.txt"), "new a");
  EXPECT_EQ(ModeOf(host_ + "a.txt"), 0640u);
  EXPECT_EQ(testing::ReadNative(Log()), "ran\n");
  EXPECT_FALSE(InHost("a.txt.kestrel-new"));
  EXPECT_FALSE(InHost("run.sh.kestrel-new"));
}

TEST_F(InstallTest, EveryRunningCopyOfACloseProgramEndsBeforeTheCopy) {
  const std::string name = "HOSTAPP-" + std::to_string(getpid()) + ".EXE";
  fs::create_directories(host_ + "bin");
  ASSERT_TRUE(testing::CopyProcessHelper(host_ + name));
  ASSERT_TRUE(testing::CopyProcessHelper(host_ + "bin/" + name));
  testing::ChildProcess first(host_ + name, {"sleep", root_.Path() + "ready1"});
  testing::ChildProcess second(host_ + "bin/" + name, {"sleep", root_.Path() + "ready2"});
  ASSERT_TRUE(testing::WaitForFile(root_.Path() + "ready1", 60000));
  ASSERT_TRUE(testing::WaitForFile(root_.Path() + "ready2", 60000));
  Stage(name, "new program");
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  Describe("[close]\n" + lower + "=\n[update]\n" + name + "=\n");
  bool both_gone_at_copying = false;
  window_.on_message = [&](const testing::Recorded& r) {
    if (r.code == kCopyingFiles)
      both_gone_at_copying = first.WaitForExit(0) && second.WaitForExit(0);
  };
  Install();

  ExpectCodesInOrder(0);
  EXPECT_TRUE(both_gone_at_copying);
  EXPECT_EQ(HostFile(name), "new program");
}

struct VersionCase {
  const char* name;
  const char* verfile;   // the value of "file" in section "verfile"
  const char* initial;   // content of host/conf/ver.ini; nullptr: no file
  uint32_t mode;         // its permission bits
  const char* expected;  // content afterwards; nullptr: no file
};

class VersionFileTest : public InstallTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFileTest, WritesOnlyIntoAnExistingWritableFile) {
  const VersionCase& c = GetParam();
  if (c.initial != nullptr) Host("conf/ver.ini", c.initial, c.mode);
  Describe(std::string("[verfile]\nfile=") + c.verfile + "\n");
  Install();

  ExpectCodesInOrder(0);
  if (c.expected == nullptr) {
    EXPECT_FALSE(InHost("conf/ver.ini"));
    EXPECT_FALSE(InHost("conf")) << "the version file is never created";
  } else {
    EXPECT_EQ(HostFile("conf/ver.ini"), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileTest,
    ::testing::Values(VersionCase{"Empty", "", nullptr, 0, nullptr},
                      VersionCase{"Missing", "conf\\ver.ini", nullptr, 0, nullptr},
                      VersionCase{"Replaced", "conf\\ver.ini",
                                  "[app]\r\nname=host\r\nver=1.0\r\n[more]\r\nk=v\r\n", 0644,
                                  "[app]\r\nname=host\r\nver=2.0.1\r\n[more]\r\nk=v\r\n"},
                      VersionCase{"Added", "conf\\ver.ini", "[other]\nx=1\n[app]\nname=h\n", 0644,
                                  "[other]\nx=1\n[app]\nname=h\nver=2.0.1\n"},
                      VersionCase{"ReadOnly", "conf\\ver.ini", "[app]\nver=1.0\n", 0444,
                                  "[app]\nver=1.0\n"}),
    [](const ::testing::TestParamInfo<VersionCase>& p) { return p.param.name; });

// A copy that fails part-way leaves every host file as it was, skips the
// delete and version steps, still restarts the host and reports LPARAM 1.
enum class Failure { kFolderInTheWay, kUnwritableFolder };

class FailedCopyTest : public InstallTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedCopyTest, PutsBackEveryHostFile) {
  Host("a.txt", "old a", 0640);
  Host("c.txt", "old c");
  Host("retired.txt", "retired");
  Host("ver.ini", "[app]\nver=1.0\n");
  Host("restart.sh", Script("restarted"), 0755);
  if (GetParam() == Failure::kFolderInTheWay) {
    Host("sub/b.txt/inner", "a folder where the update expects a file");
  } else {
    Host("sub/b.txt", "old b");
  }
  Stage("a.txt", "new a");
  Stage("new.txt", "new");
  Stage("sub/b.txt", "new b");
  Stage("c.txt", "new c");
  Describe("[update]\na.txt=" + Md5OfBytes("new a") + "\nnew.txt=" + Md5OfBytes("new") +
           "\nsub\\b.txt=\nc.txt=\n[delete]\nretired.txt=\n"
           "[runset]\n1=restart.sh\n[verfile]\nfile=ver.ini\n");
  std::unique_ptr<UnwritableFolder> locked;
  if (GetParam() == Failure::kUnwritableFolder) {
    locked = std::make_unique<UnwritableFolder>(host_ + "sub");
    if (!locked->ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
  }
  const auto before = TreeSnapshot(host_, "UpdateTemp");
  Install();

  ExpectCodesInOrder(1);
  EXPECT_EQ(TreeSnapshot(host_, "UpdateTemp"), before);
  EXPECT_EQ(testing::ReadNative(Log()), "restarted\n") << "the old host is restarted";
  EXPECT_FALSE(InHost("UpdateTemp/backup")) << "every file was put back";
  EXPECT_FALSE(InHost("UpdateTemp/install.journal"));
  // The staged files stay for the next run, which need not fetch them.
  EXPECT_EQ(HostFile("UpdateTemp/update/a.txt"), "new a");
  EXPECT_EQ(HostFile("UpdateTemp/update/new.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedCopyTest,
                         ::testing::Values(Failure::kFolderInTheWay, Failure::kUnwritableFolder),
                         [](const ::testing::TestParamInfo<Failure>& p) {
                           return p.param == Failure::kFolderInTheWay ? "FolderInTheWay"
                                                                      : "UnwritableFolder";
                         });

TEST_F(InstallTest, EntriesReachingOutsideTheHostFolderTouchNothing) {
  root_.Write("outside/victim.txt", "victim");
  root_.Write("outside/keep.txt", "keep");
  root_.Write("outside/ver.ini", "[app]\nver=1\n");
  const std::string evil = root_.Write("outside/evil.sh", Script("evil"));
  chmod(evil.c_str(), 0755);
  // Staged copies where the traversing names would find them.
  Host("UpdateTemp/outside/victim.txt", "planted");
  Host("UpdateTemp/update/sub/.keep", "");
  Host("sub/.keep", "");
  Stage("ok.txt", "fine");
  Describe(
      "[update]\n..\\outside\\victim.txt=\nsub\\..\\..\\outside\\victim.txt=\n"
      "\\..\\outside\\victim.txt=\nok.txt=\n"
      "[delete]\n..\\outside\\keep.txt=\nsub\\..\\..\\outside\\keep.txt=\n"
      "[runset]\n1=..\\outside\\evil.sh\n2=sub\\..\\..\\outside\\evil.sh\n"
      "[run]\n1=..\\outside\\evil.sh\n2=" +
      root_.Path8() + "outside\\evil.sh\n[verfile]\nfile=..\\outside\\ver.ini\n");
  const auto before = TreeSnapshot(root_.Path() + "outside", "");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(TreeSnapshot(root_.Path() + "outside", ""), before);
  EXPECT_FALSE(fs::exists(Log())) << "no program outside the host folder ran";
  EXPECT_EQ(HostFile("ok.txt"), "fine") << "safe entries are installed as usual";
}

namespace kestrel {
namespace {

// The release's own delete section names a host file whose name it needs
// as a folder: the file is cleared (backed up) before the copy.
TEST_F(InstallTest, AFileTheReleaseDeletesBecomesAFolder) {
  Host("plugins", "an old plug-in file");
  Stage("plugins/x.so", "plug-in");
  Describe("[update]\nplugins\\x.so=" + Md5OfBytes("plug-in") + "\n[delete]\nplugins=\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(HostFile("plugins/x.so"), "plug-in");
  EXPECT_FALSE(InHost("UpdateTemp/backup"));
}

// The updater's own folder is not the release's: nothing in it is written,
// deleted or stamped, whatever letter case the entries use.
TEST_F(InstallTest, EntriesInsideUpdateTempAreRefused) {
  Host("UpdateTemp/list.dat", "[LIST]\napp=2.0.1\n");
  Host("UpdateTemp/keep.bin", "keep");
  Stage("UpdateTemp/list.dat", "planted");
  Stage("updatetemp/keep.bin", "planted");
  Stage("ok.txt", "fine");
  Describe(
      "[update]\nUpdateTemp\\list.dat=\nupdatetemp\\keep.bin=\nok.txt=\n"
      "[delete]\nUpdateTemp\\keep.bin=\nUPDATETEMP\\list.dat=\nUpdateTemp=\n"
      "[verfile]\nfile=UpdateTemp\\list.dat\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(HostFile("UpdateTemp/list.dat"), "[LIST]\napp=2.0.1\n");
  EXPECT_EQ(HostFile("UpdateTemp/keep.bin"), "keep");
  EXPECT_EQ(HostFile("ok.txt"), "fine");
}

// [close] ends the host's programs only: a same-named program that runs
// from outside the host folder is left alone.
TEST_F(InstallTest, CloseEndsOnlyProgramsInsideTheHostFolder) {
  const std::string name = "KCLOSE-" + std::to_string(getpid()) + ".EXE";
  ASSERT_TRUE(testing::CopyProcessHelper(host_ + name));
  fs::create_directories(root_.Path() + "elsewhere");
  ASSERT_TRUE(testing::CopyProcessHelper(root_.Path() + "elsewhere/" + name));
  testing::ChildProcess inside(host_ + name, {"sleep", root_.Path() + "ready1"});
  testing::ChildProcess outside(root_.Path() + "elsewhere/" + name,
                                {"sleep", root_.Path() + "ready2"});
  ASSERT_TRUE(testing::WaitForFile(root_.Path() + "ready1", 60000));
  ASSERT_TRUE(testing::WaitForFile(root_.Path() + "ready2", 60000));
  Describe("[close]\n" + name + "=\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_TRUE(inside.WaitForExit(0)) << "the host's program is ended";
  EXPECT_FALSE(outside.WaitForExit(0)) << "the one outside the host folder runs on";
}

// Files the publisher lists in [exec] end executable, replaced or new;
// the others keep their bits as without the section.
TEST_F(InstallTest, FilesInTheExecSectionEndExecutable) {
  Host("tool", "old", 0644);
  Host("data.bin", "old", 0640);
  Stage("tool", "new tool");
  Stage("bin/helper", "new helper");
  Stage("data.bin", "new data");
  Describe("[update]\ntool=\nbin\\helper=\ndata.bin=\n[exec]\ntool=\nbin\\helper=\n");
  Install();

  ExpectCodesInOrder(0);
  EXPECT_EQ(ModeOf(host_ + "tool"), 0755u);
  EXPECT_NE(ModeOf(host_ + "bin/helper") & 0111, 0u);
  EXPECT_EQ(ModeOf(host_ + "data.bin"), 0640u);
}

}  // namespace
}  // namespace kestrel

// A program in use, as Windows holds a running one (FaultyFileService's
// hold): it can be renamed but neither replaced nor removed.
class InUseTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    engine_->SetFileService(files_);
  }
  // One install of `tray.exe` with `content`, and a second staged file.
  platform::LParam InstallTray(const std::string& content) {
    Stage("tray.exe", content);
    Stage("notes.txt", content);
    Describe("[update]\ntray.exe=" + Md5OfBytes(content) + "\nnotes.txt=" + Md5OfBytes(content) +
             "\n");
    Install();
    const std::vector<testing::Recorded> got = window_.Snapshot();
    return got.empty() ? -1 : got.back().lparam;
  }
  // The contents of what lies in "UpdateTemp\in-use\" (a copy may be
  // there under two names: set aside, and its backup's hard link).
  std::set<std::string> SetAside() const {
    std::set<std::string> contents;
    if (!fs::is_directory(host_ + "UpdateTemp/in-use")) return contents;
    for (const auto& entry : fs::directory_iterator(host_ + "UpdateTemp/in-use")) {
      contents.insert(testing::ReadNative(entry.path()));
    }
    return contents;
  }

  FaultyFileService files_{DefaultFileService()};
};

// The old copy set aside by one install must never block the next: it
// runs on through both, the copy of the second install's time runs too,
// and a copy an earlier version left in the backup is there as well. Once
// the programs have ended, a later start removes the set-aside copies.
TEST_F(InUseTest, ProgramsKeptRunningNeverBlockTheNextInstall) {
  Host("tray.exe", "tray 1");
  files_.HoldInUse(host8_ + "tray.exe");
  Host("UpdateTemp/backup/tray.exe.in-use", "tray 0");
  files_.HoldInUse(host8_ + "UpdateTemp\\backup\\tray.exe.in-use");

  ASSERT_EQ(InstallTray("tray 2"), 0) << engine_->GetProblem();
  EXPECT_EQ(HostFile("tray.exe"), "tray 2");
  EXPECT_EQ(SetAside(), (std::set<std::string>{"tray 0", "tray 1"}));
  EXPECT_FALSE(InHost("UpdateTemp/backup"));
  EXPECT_FALSE(InHost("UpdateTemp/install.journal"));

  files_.HoldInUse(host8_ + "tray.exe");  // the new copy is started too
  ASSERT_EQ(InstallTray("tray 3"), 0) << engine_->GetProblem();
  EXPECT_EQ(HostFile("tray.exe"), "tray 3");
  EXPECT_EQ(HostFile("notes.txt"), "tray 3");
  EXPECT_EQ(SetAside(), (std::set<std::string>{"tray 0", "tray 1", "tray 2"}));
  EXPECT_FALSE(InHost("UpdateTemp/backup"));

  ASSERT_TRUE(engine_->LockHostFolder(0));
  EXPECT_EQ(SetAside().size(), 3u) << "what still runs stays";
  engine_->UnlockHostFolder();
  files_.EndUse();
  ASSERT_TRUE(engine_->LockHostFolder(0));
  EXPECT_FALSE(InHost("UpdateTemp/in-use")) << "removed at a start once nothing holds it";
}

// A rollback puts the old copy of a program in use back from the backup,
// and the set-aside name does not stand in the way of the next install.
TEST_F(InUseTest, ARollbackPutsTheRunningProgramsOldCopyBack) {
  Host("tray.exe", "tray 1");
  files_.HoldInUse(host8_ + "tray.exe");
  Host("blocker/inner", "a folder where the release expects a file");
  Stage("blocker", "cannot be placed");
  Stage("tray.exe", "tray 2");
  Describe("[update]\ntray.exe=" + Md5OfBytes("tray 2") + "\nblocker=\n");
  Install();
  ASSERT_EQ(window_.Snapshot().back().lparam, 1);
  EXPECT_EQ(HostFile("tray.exe"), "tray 1");
  EXPECT_FALSE(InHost("UpdateTemp/backup"));
  EXPECT_FALSE(InHost("UpdateTemp/install.journal"));

  fs::remove_all(host_ + "blocker");
  fs::remove_all(host_ + "UpdateTemp/update");
  EXPECT_EQ(InstallTray("tray 2"), 0) << engine_->GetProblem();
  EXPECT_EQ(HostFile("tray.exe"), "tray 2");
}

}  // namespace
}  // namespace kestrel
