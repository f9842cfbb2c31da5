// The process service and the install's process utilities against real
// Win32 programs: the helper copied under GBK names, with a window that
// takes WM_CLOSE, one that ignores it, and none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/hashed_string_list.h"
#include "platform/process.h"
#include "support/Md5.h"
#include "testing/temp_dir.h"
#include "win32_test_support.h"

namespace kestrel {
namespace {

using testing::kJou;

// Starts a copy of the helper named `name` in `mode`; true once it is up
// (its ready file, named after `tag`, exists).
bool StartHelper(const testing::TempDir& dir, const std::string& name, const std::string& mode,
                 const std::string& tag = "1") {
  const std::string exe = dir.Path8() + name;
  if (!platform::FileExists(exe) && !testing::CopyWin32Helper(exe)) return false;
  const std::string ready8 = dir.Path8() + "ready-" + tag;
  const std::wstring ready = testing::Wide(ready8);
  std::wstring command =
      L"\"" + testing::Wide(exe) + L"\" " + testing::Wide(mode) + L" \"" + ready + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return testing::WaitForPath(ready8, 20000);
}

TEST(Win32ProcessTest, FindsAProgramByItsFileNameInAnyLetterCase) {
  testing::TempDir dir;
  const std::string name = "Host" + kJou + ".exe";
  ASSERT_TRUE(StartHelper(dir, name, "window"));
  EXPECT_TRUE(FindProcessByName("HOST" + kJou + ".EXE"));
  EXPECT_TRUE(FindProcessByName("host" + kJou + ".exe"));
  EXPECT_FALSE(FindProcessByName(dir.Path8() + name));  // a path never matches
  platform::THashedStringList names;
  names.Add(name);
  TerminateProcessesByName(names);
  EXPECT_FALSE(FindProcessByName(name));
}

struct EndCase {
  const char* label;
  const char* mode;
  bool closes_in_grace;  // ended by WM_CLOSE, before the grace time passes
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class Win32EndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(Win32EndTest, EveryCopyIsEndedBeforeTheCallReturns) {
  testing::TempDir dir;
  const std::string name = std::string("end-") + GetParam().mode + ".exe";
  ASSERT_TRUE(StartHelper(dir, name, GetParam().mode, "1"));
  ASSERT_TRUE(StartHelper(dir, name, GetParam().mode, "2"));
  platform::THashedStringList names;
  names.Add("END-" + std::string(GetParam().mode) + ".EXE");
  auto start = std::chrono::steady_clock::now();
  TerminateProcessesByName(names);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(FindProcessByName(name));
  if (!GetParam().closes_in_grace) {
    EXPECT_GE(took, std::chrono::milliseconds(kTerminateGraceMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Win32EndTest,
                         ::testing::Values(EndCase{"ClosesOnWmClose", "window", true},
                                           EndCase{"IgnoresWmClose", "stubborn", false},
                                           EndCase{"HasNoWindow", "plain", false}),
                         [](const ::testing::TestParamInfo<EndCase>& param) {
                           return std::string(param.param.label);
                         });

// Without arguments the helper opens its window and runs until it is
// ended: a waiting run returns only once the program has gone.
TEST(Win32ProcessTest, RunProgramWaitsOnlyWhenAsked) {
  testing::TempDir dir;
  const std::string exe = dir.Path8() + kJou + ".exe";
  ASSERT_TRUE(testing::CopyWin32Helper(exe));
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    EXPECT_TRUE(RunProgram(exe, true));
    returned = true;
  });
  for (int i = 0; i < 400 && !FindProcessByName(kJou + ".exe"); ++i) Sleep(50);
  EXPECT_TRUE(FindProcessByName(kJou + ".exe"));
  Sleep(200);
  EXPECT_FALSE(returned);
  platform::THashedStringList names;
  names.Add(kJou + ".exe");
  TerminateProcessesByName(names);
  waiting.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(RunProgram(exe, false));  // returns at once
  EXPECT_TRUE(FindProcessByName(kJou + ".exe"));
  TerminateProcessesByName(names);
  EXPECT_FALSE(RunProgram(dir.Path8() + "missing.exe", true));
}

TEST(Win32ProcessTest, ExecutablePathOfThisProcess) {
  platform::Process self;
  ASSERT_TRUE(self.Open(platform::CurrentProcessId()));
  std::string path8;
  ASSERT_TRUE(self.ExecutablePath(path8));
  EXPECT_EQ(platform::ExtractFilePath(path8), platform::ExecutableDir());
}

}  // namespace
}  // namespace kestrel
