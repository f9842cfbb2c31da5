// The kestrel program as a process in a host folder of its own: one per
// session, its run log, and its silent end on a wrong command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Appmake.h"
#include "publish/crypt_encipher.h"
#include "support/Crypt.h"
#include "testing/child_process.h"
#include "testing/nginx_server.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

using testing::ChildProcess;

constexpr int kQuickExitMs = 30000;  // generous for loaded machines

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program finds its host folder from its own location.
    program_ = host_.Path() + "kestrel";
    std::filesystem::copy_file(KESTREL_BINARY_DIR "/src/app/kestrel", program_);
    chmod(program_.c_str(), 0755);
  }
  // Runs the program and expects it to end by itself with exit code 0.
  void RunToEnd(const std::vector<std::string>& args) {
    EXPECT_EQ(ChildProcess(program_, args).WaitForStatus(kQuickExitMs), 0)
        << ::testing::PrintToString(args);
  }
  void PutOldLog() { host_.Write("Log/update.txt", "from an earlier run"); }
  bool OldLogThere() { return host_.Exists("Log/update.txt"); }

  testing::TempDir runtime_;
  testing::TempDir host_;
  std::string program_;
};

TEST_F(ProcessTest, AWrongCommandLineEndsSilentlyAfterPreparingTheLog) {
  const std::vector<std::vector<std::string>> table = {{},
                                                       {"-update_wn", "KEY"},
                                                       {"-UPDATE_WN", "KEY", "host.ini", "x"},
                                                       {"-update_wn", "K", "no.ini"}};
  for (const auto& args : table) {
    PutOldLog();
    RunToEnd(args);
    EXPECT_FALSE(OldLogThere()) << "the run log starts each run afresh";
    EXPECT_TRUE(std::filesystem::is_directory(host_.Path() + "Log"));
  }
}

TEST_F(ProcessTest, AReadOnlyLogStaysAndTheRunGoesOn) {
  PutOldLog();
  chmod((host_.Path() + "Log/update.txt").c_str(), 0444);
  RunToEnd({});
  EXPECT_TRUE(OldLogThere());
}

TEST_F(ProcessTest, ASecondInstanceLeavesAtOnceAndTouchesNothing) {
  TAppMake first("kestrel_release", 12, platform::kPageReadWrite);  // held by this process
  ASSERT_FALSE(first.fGetExists());
  RunToEnd({"-update_wn", "KEY", "host.ini"});
  EXPECT_FALSE(std::filesystem::exists(host_.Path() + "Log")) << "no log folder";
  PutOldLog();
  RunToEnd({});
  EXPECT_TRUE(OldLogThere());
}

// A first instance that stays: it has found a release and waits for the user.
TEST_F(ProcessTest, WhileOneRunsAnotherLeavesAndAfterItsEndTheNextRuns) {
  ASSERT_TRUE(testing::NginxServer::Available());
  testing::TempDir site;
  site.Write("r1/update.dat", "[update]\r\na.txt=0123456789abcdef0123456789abcdef\r\n");
  site.Write("r1/log.dat", "changes\r\n");
  testing::NginxServer nginx(site.Path());
  host_.Write(
      "host.ini",
      "[app]\r\nweb=" + publish::EncipherWith(nginx.BaseUrl(), CryptKey(), CryptC1(), CryptC2()) +
          "\r\n");
  host_.Write("UpdateTemp/list.dat", "[USE]\r\nEnabled=1\r\n[LIST]\r\nKEY=r1\r\n");

  for (int signal_number : {SIGTERM, SIGKILL}) {
    std::filesystem::remove(host_.Path() + "UpdateTemp/log.dat");
    PutOldLog();
    auto first = std::make_unique<ChildProcess>(
        program_, std::vector<std::string>{"-update_wn", "KEY", "host.ini"});
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(testing::WaitForFile(host_.Path() + "UpdateTemp/log.dat", kQuickExitMs));
    EXPECT_FALSE(OldLogThere());
    EXPECT_FALSE(first->WaitForExit(200)) << "the first waits for its user";

    PutOldLog();
    RunToEnd({"-update_wn", "KEY", "host.ini"});
    EXPECT_TRUE(OldLogThere()) << "the second leaves the first's log folder alone";

    first->Signal(signal_number);
    ASSERT_TRUE(first->WaitForExit(kQuickExitMs));
    first.reset();
    RunToEnd({});
    EXPECT_FALSE(OldLogThere()) << "after signal " << signal_number << " the next start runs";
  }
}

}  // namespace
}  // namespace kestrel
