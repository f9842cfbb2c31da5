// The install against programs that run on while they are replaced, on
// Windows, where a file in use can be renamed but neither replaced nor
// deleted: two installs in a row, each replacing a program that runs
// through both, and the set-aside old copies removed by a start once the
// programs have ended.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/md5_digest.h"
#include "testing/recording_target.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"
#include "win32_test_support.h"

namespace kestrel {
namespace {

using testing::kJou;

// The helper program started from `path8` with no window; it makes
// `ready8` once it runs. Ended, and waited for, at the latest by the
// destructor.
class Running {
 public:
  Running(const std::string& path8, const std::string& ready8) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command =
        L"\"" + testing::Wide(path8) + L"\" plain \"" + testing::Wide(ready8) + L"\"";
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
    ready_ = process_ != nullptr && testing::WaitForPath(ready8, 20000);
  }
  ~Running() { End(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Ready() const { return ready_; }
  bool Runs() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }
  void End() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
  bool ready_ = false;
};

class Win32InstallInUseTest : public ::testing::Test {
 protected:
  Win32InstallInUseTest() : base_(dir_.Path8()), engine_(&window_, base_) {
    engine_.SetListValueForTest("v2");
  }

  // One install that replaces the program with `content`; its LPARAM of
  // kInstallOver (0: installed).
  platform::LParam Install(const std::string& content) {
    platform::ForceDirectories(base_ + "UpdateTemp\\update\\");
    platform::WriteWholeFile(base_ + "UpdateTemp\\update\\" + name_, content);
    platform::WriteWholeFile(base_ + "UpdateTemp\\update.dat",
                             "[update]\r\n" + name_ + "=" + Md5OfBytes(content) + "\r\n");
    engine_.InstallThreadBody();
    const std::vector<testing::Recorded> got = window_.Snapshot();
    return got.empty() ? -1 : got.back().lparam;
  }
  std::string Program() const {
    std::string content;
    platform::ReadWholeFile(base_ + name_, content);
    return content;
  }

  testing::TempDir dir_;
  const std::string base_;
  const std::string name_ = "tray" + kJou + ".exe";
  testing::RecordingTarget window_;
  TUpdate engine_;
};

TEST_F(Win32InstallInUseTest, ProgramsKeptRunningNeverBlockTheNextInstall) {
  ASSERT_TRUE(testing::CopyWin32Helper(base_ + name_));
  const std::string helper = Program();
  const std::string in_use = base_ + "UpdateTemp\\in-use\\";
  Running first(base_ + name_, base_ + "ready1");
  ASSERT_TRUE(first.Ready());
  ASSERT_FALSE(platform::RemoveFile(base_ + name_)) << "in use: the system refuses";

  ASSERT_EQ(Install(helper + "release 2"), 0) << engine_.GetProblem();
  EXPECT_EQ(Program(), helper + "release 2");
  EXPECT_TRUE(first.Runs()) << "the old copy runs on, set aside";
  Running second(base_ + name_, base_ + "ready2");  // the new copy is started too
  ASSERT_TRUE(second.Ready());

  ASSERT_EQ(Install(helper + "release 3"), 0) << engine_.GetProblem();
  EXPECT_EQ(Program(), helper + "release 3");
  EXPECT_TRUE(first.Runs());
  EXPECT_TRUE(second.Runs());
  EXPECT_FALSE(platform::PathExists(base_ + "UpdateTemp\\backup\\"));
  EXPECT_FALSE(platform::PathExists(base_ + "UpdateTemp\\install.journal"));

  ASSERT_TRUE(engine_.LockHostFolder(0));
  EXPECT_TRUE(platform::DirectoryExists(in_use)) << "what still runs stays";
  engine_.UnlockHostFolder();
  first.End();
  second.End();
  ASSERT_TRUE(engine_.LockHostFolder(0));
  EXPECT_FALSE(platform::PathExists(in_use)) << "removed by a start once nothing runs from it";
  engine_.UnlockHostFolder();
}

}  // namespace
}  // namespace kestrel
