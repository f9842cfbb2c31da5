// Process and file utilities against real processes and real folders.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Md5.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Executable names unique to this test process: parallel tests must never
// end each other's children.
std::string UniqueName(const std::string& stem) {
  // In a process with id 4711, "KT-FIND" becomes "KT-FIND-4711.EXE". The stems are in capitals
  // because some tests pass Lower(name) to show that case is ignored, which needs a name that
  // changes when lowered.
  return stem + "-" + std::to_string(getpid()) + ".EXE";
}

platform::THashedStringList Names(const std::vector<std::string>& names) {
  return platform::THashedStringList(names);
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and a plain char may be signed, hence
  // the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The child gets the mode and the path of the ready file as its two arguments. Waiting for that
// file keeps a test from looking for a program that is not yet running. Each child needs a ready
// path of its own, or the file left by the first would satisfy the wait for the second. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value, so a failed start
// still yields a non-null child.
std::unique_ptr<ChildProcess> StartHelper(const std::string& path, const std::string& mode,
                                          const std::string& ready) {
  auto child = std::make_unique<ChildProcess>(path, std::vector<std::string>{mode, ready});
  EXPECT_TRUE(child->Started());
  EXPECT_TRUE(testing::WaitForFile(ready, 60000)) << "helper never got ready";
  return child;
}

// The "#!/bin/sh" line and the execute bits let the file be started directly as a program. Without
// those bits RunProgram returns false, as the plain.txt case below shows.
void WriteScript(const std::string& path, const std::string& body) {
  testing::WriteNative(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

TEST(ProcessEnumerationTest, ListsThisProcessAndReadsItsExecutable) {
  std::vector<platform::ProcessId> ids = platform::EnumerateProcesses();
  EXPECT_NE(std::find(ids.begin(), ids.end(), platform::CurrentProcessId()), ids.end());
  platform::Process self;
  ASSERT_TRUE(self.Open(platform::CurrentProcessId()));
  std::string path8;
  ASSERT_TRUE(self.ExecutablePath(path8));
  EXPECT_NE(path8.find("process_test"), std::string::npos) << path8;
  EXPECT_EQ(path8.find('/'), std::string::npos) << "8-bit paths use backslashes";
}

TEST(FindProcessByNameTest, MatchesFileNameIgnoringCaseButNeverAPath) {
  TempDir dir;
  const std::string name = UniqueName("KT-FIND");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + name));
  auto child = StartHelper(dir.Path() + name, "sleep", dir.Path() + "ready");

  EXPECT_TRUE(FindProcessByName(name));
  EXPECT_TRUE(FindProcessByName(Lower(name)));
  // This is the running copy's own full path in the 8-bit form, so the refusal comes from matching
  // on file names alone and not from a wrong folder.
  EXPECT_FALSE(FindProcessByName(dir.Path8() + name)) << "a full path never matches";
  // The made-up name ends with the name of the running program, so a comparison of endings would
  // wrongly match here.
  EXPECT_FALSE(FindProcessByName("KT-NO-SUCH-" + name));
}

TEST(TerminateProcessesByNameTest, EndsEveryCopyAndReturnsOnlyAfterTheyExited) {
  TempDir dir;
  const std::string name = UniqueName("KT-TWO");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + name));
  // The second copy runs from another folder: only the file name counts.
  std::filesystem::create_directory(dir.Path() + "other");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + "other/" + name));
  auto first = StartHelper(dir.Path() + name, "sleep", dir.Path() + "ready1");
  auto second = StartHelper(dir.Path() + "other/" + name, "sleep", dir.Path() + "ready2");

  TerminateProcessesByName(Names({Lower(name)}));
  // Both have already exited when the call returns: reaping needs no wait.
  EXPECT_TRUE(first->WaitForExit(0));
  EXPECT_TRUE(second->WaitForExit(0));
  EXPECT_FALSE(FindProcessByName(name));
}

// A program whose file was replaced while it ran (the kernel then shows its
// executable as "<path> (deleted)") still goes by its file name.
TEST(TerminateProcessesByNameTest, FindsProgramWhoseFileWasReplacedMeanwhile) {
  TempDir dir;
  const std::string name = UniqueName("KT-REPLACED");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + name));
  auto child = StartHelper(dir.Path() + name, "sleep", dir.Path() + "ready");
  // The new copy is written beside the old one and then renamed over it, since Linux refuses to
  // write into an executable that is running. The child must be started first: it keeps the old
  // file, which no longer has a name in the folder.
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + "new"));
  std::filesystem::rename(dir.Path() + "new", dir.Path() + name);

  EXPECT_TRUE(FindProcessByName(name));
  TerminateProcessesByName(Names({name}));
  EXPECT_TRUE(child->WaitForExit(0));
}

TEST(TerminateProcessesByNameTest, EmptyOrUnmatchedListsEndNothing) {
  TempDir dir;
  const std::string name = UniqueName("KT-KEEP");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + name));
  auto child = StartHelper(dir.Path() + name, "sleep", dir.Path() + "ready");

  TerminateProcessesByName(Names({}));
  // Three near misses: text added in front, text added behind, and the full path. None equals the
  // file name, so the child must live on.
  TerminateProcessesByName(Names({"KT-OTHER-" + name, name + ".bak", dir.Path8() + name}));
  // The non-zero wait gives a signal sent by mistake time to take effect before the child is
  // declared alive.
  EXPECT_FALSE(child->WaitForExit(300));
  EXPECT_TRUE(FindProcessByName(name));
}

TEST(TerminateProcessesByNameTest, ProgramIgnoringTheExitRequestIsKilledWithinTheBound) {
  TempDir dir;
  const std::string stubborn = UniqueName("KT-STUBBORN");
  const std::string polite = UniqueName("KT-POLITE");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + stubborn));
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + polite));
  auto a = StartHelper(dir.Path() + stubborn, "ignore-term", dir.Path() + "ready1");
  auto b = StartHelper(dir.Path() + polite, "sleep", dir.Path() + "ready2");

  auto start = std::chrono::steady_clock::now();
  // The stubborn program comes first in the list, so the polite one must be ended even though the
  // one before it holds out.
  TerminateProcessesByName(Names({stubborn, polite}));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a->WaitForExit(0));
  EXPECT_TRUE(b->WaitForExit(0));
  // One grace time for all of them, then the kill; generous slack for a
  // loaded machine.
  EXPECT_LT(elapsed, std::chrono::milliseconds(kTerminateGraceMs + kKillWaitMs + 10000));
}

// More processes than the 400 that a fixed-size scan would look at. A plain
// copy of sleep(1) keeps hundreds of starts cheap even in sanitizer builds.
TEST(TerminateProcessesByNameTest, ScansEveryProcessWithNoCountLimit) {
  TempDir dir;
  const std::string filler = UniqueName("KT-FILL");
  const std::string last = UniqueName("KT-LAST");
  std::filesystem::copy_file("/bin/sleep", dir.Path() + filler);
  std::filesystem::copy_file("/bin/sleep", dir.Path() + last);
  chmod((dir.Path() + filler).c_str(), 0755);
  chmod((dir.Path() + last).c_str(), 0755);
  // Declared after dir, so the children are destroyed before the folder that holds their
  // executables.
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 401; ++i) {
    // sleep writes no ready file, so these children are started directly and not through
    // StartHelper.
    children.push_back(
        std::make_unique<ChildProcess>(dir.Path() + filler, std::vector<std::string>{"600"}));
    ASSERT_TRUE(children.back()->Started()) << "child " << i;
  }
  // Started after the 401 fillers, which alone exceed 400, so that a scan in starting order would
  // reach it only beyond that count.
  children.push_back(
      std::make_unique<ChildProcess>(dir.Path() + last, std::vector<std::string>{"600"}));
  ASSERT_GT(platform::EnumerateProcesses().size(), 400u);

  EXPECT_TRUE(FindProcessByName(last));
  TerminateProcessesByName(Names({last, filler}));
  for (auto& child : children) EXPECT_TRUE(child->WaitForExit(0));
}

// A process that the caller may not look at or signal (here: a root-owned
// helper seen by an unprivileged caller) is passed over without a wait.
TEST(TerminateProcessesByNameTest, ProcessesThatMayNotBeSignalledArePassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a caller without rights";
  TempDir dir;
  const std::string name = UniqueName("KT-ROOT");
  ASSERT_TRUE(testing::CopyProcessHelper(dir.Path() + name));
  auto child = StartHelper(dir.Path() + name, "sleep", dir.Path() + "ready");

  // Giving up root cannot be undone within a process, so a forked caller does it and the test
  // keeps its own rights.
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The group has to change first: once setuid has given up root, setgid would be refused. Exit
    // code 2 makes a failure here show up in the status check below.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    TerminateProcessesByName(Names({name}));
    // _exit ends the forked copy at once; returning would let it run the remaining tests a second
    // time.
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(child->WaitForExit(300));
}

TEST(PrivilegeTest, NoPrivilegeToSwitchOnThisPlatform) {
  // The name is one that Windows knows, so false comes from the platform and not from a misspelt
  // privilege.
  EXPECT_FALSE(SetPrivilege("SeDebugPrivilege", true));
  EXPECT_FALSE(SetPrivilege("SeDebugPrivilege", false));
  EXPECT_FALSE(SetTokenPrivilege(0, "SeDebugPrivilege", true));
}

TEST(RunProgramTest, WaitingReturnsAfterTheProgramEnded) {
  TempDir dir;
  // "启动.sh" in code page 936: the path crosses the OS boundary converted.
  const std::string name8 = "\xC6\xF4\xB6\xAF.sh";
  // The pause comes before the log line, so a RunProgram that returned early would find no log
  // yet. Because the script appends, a second start would show as a second "done".
  WriteScript(dir.Path() + "启动.sh", "sleep 0.3\necho done >> '" + dir.Path() + "log'\n");
  EXPECT_TRUE(RunProgram(dir.Path8() + name8, true));
  EXPECT_EQ(dir.Read("log"), "done\n");
}

TEST(RunProgramTest, NotWaitingReturnsWhileTheProgramRuns) {
  TempDir dir;
  // The script polls for "go" up to 1200 times at 0.05 s, about 60 s, so it ends by itself even if
  // the test stops before writing that file.
  WriteScript(dir.Path() + "p.sh",
              "i=0; while [ ! -e '" + dir.Path() + "go' ] && [ $i -lt 1200 ]; do\n" +
                  "  sleep 0.05; i=$((i+1)); done\n" + "echo end >> '" + dir.Path() + "log'\n");
  EXPECT_TRUE(RunProgram(dir.Path8() + "p.sh", false));
  // The log cannot appear before "go" is written or the polling runs out, so its absence shows
  // that the call returned while the script was running.
  EXPECT_FALSE(dir.Exists("log"));
  dir.Write("go", "");
  EXPECT_TRUE(testing::WaitForFile(dir.Path() + "log", 60000));
}

TEST(RunProgramTest, StartsWithNoArgumentsInTheCallersFolderAndEnvironment) {
  TempDir dir;
  setenv("KESTREL_RUN_MARK", "mark-1", 1);
  // The script logs its argument count, working folder and the marked variable, which gives
  // "0|<folder>|mark-1" when nothing is passed and both are inherited.
  WriteScript(dir.Path() + "p.sh",
              "echo \"$#|$(pwd)|$KESTREL_RUN_MARK\" >> '" + dir.Path() + "log'\n");
  EXPECT_TRUE(RunProgram(dir.Path8() + "p.sh", true));
  EXPECT_EQ(dir.Read("log"), "0|" + std::filesystem::current_path().string() + "|mark-1\n");
}

TEST(RunProgramTest, MissingOrNonExecutableProgramIsNotStarted) {
  TempDir dir;
  // The text would run if handed to a shell, so the refusal must come from the missing execute
  // bits set by mode 0644.
  dir.Write("plain.txt", "echo hi\n");
  chmod((dir.Path() + "plain.txt").c_str(), 0644);
  EXPECT_FALSE(RunProgram(dir.Path8() + "missing.sh", true));
  EXPECT_FALSE(RunProgram(dir.Path8() + "plain.txt", false));
  // Folders carry execute bits too, so a check of those bits alone would let this one through.
  EXPECT_FALSE(RunProgram(dir.Path8(), true)) << "a folder is no program";
}

TEST(ShellDeletePathTest, RemovesFilesAndWholeTreesOfAnyPathLength) {
  TempDir dir;
  dir.Write("single.txt", "x");
  dir.Write("tree/a/b/c.txt", "x");
  dir.Write("tree/d.txt", "x");
  // A tree whose deepest path is far beyond 254 bytes.
  std::string deep = "long";
  while (deep.size() < 400) deep += "/segment-of-some-length";
  // "long" has 4 bytes and each round adds 23, so the loop stops after 18 rounds at 418 bytes.
  // Each single folder name stays short; only the whole path is long.
  dir.Write(deep + "/file.txt", "x");
  ASSERT_GT((dir.Path8() + deep).size(), 254u);

  EXPECT_TRUE(ShellDeletePath(dir.Path8() + "single.txt", nullptr));
  EXPECT_TRUE(ShellDeletePath(dir.Path8() + "tree", nullptr));
  EXPECT_TRUE(ShellDeletePath(dir.Path8() + "long", nullptr));
  EXPECT_FALSE(dir.Exists("single.txt"));
  EXPECT_FALSE(dir.Exists("tree"));
  EXPECT_FALSE(dir.Exists("long"));
  // A path that never existed counts as success: true means that nothing is left there, not that
  // something was deleted.
  EXPECT_TRUE(ShellDeletePath(dir.Path8() + "never-there", nullptr));
}

TEST(ShellDeletePathTest, LinksInsideTheTreeAreRemovedNotFollowed) {
  TempDir dir;
  dir.Write("outside/keep.txt", "keep");
  dir.Write("tree/x.txt", "x");
  // The link points to a folder beside the tree. A walk that followed it would delete keep.txt,
  // while one that skipped it would leave the tree non-empty and so impossible to remove.
  std::filesystem::create_directory_symlink(dir.Path() + "outside", dir.Path() + "tree/link");
  EXPECT_TRUE(ShellDeletePath(dir.Path8() + "tree", nullptr));
  EXPECT_FALSE(dir.Exists("tree"));
  EXPECT_EQ(dir.Read("outside/keep.txt"), "keep");
}

}  // namespace
}  // namespace kestrel
