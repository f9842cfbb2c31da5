// The window's start-up chain, run by its own timers offscreen: command
// line, settings file, engine, check.
#include <gtest/gtest.h>

#include <memory>

#include "publish/crypt_encipher.h"
#include "qt_test_app.h"
#include "support/Crypt.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using testing::PumpUntil;

// Builds a real window over a temporary folder for each parameter list, pumps events until the
// window reports itself closed, then inspects what the run left behind: the form's paths, the
// process-wide argument strings and engine, and the recorded boxes. Those globals outlive a
// window, so SetUp resets them and tests that loop over cases reset them again before each run.
// Settings have to be written before RunToEnd, which starts the chain.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp();
    testing::ResetWindowGlobals();
  }
  void WriteSettings(const std::string& relative, const std::string& web) {
    // The address is stored enciphered, so a ServerUrl that reads back in plain form shows the
    // chain deciphered it.
    dir_.Write(relative, "[app]\r\nweb=" +
                             publish::EncipherWith(web, CryptKey(), CryptC1(), CryptC2()) + "\r\n");
  }
  // Starts the window and lets the chain run until the program ends.
  std::unique_ptr<QtFrmMain> RunToEnd(const std::vector<std::string>& params) {
    auto w = std::make_unique<QtFrmMain>(dir_.Path8(), params);
    // A timeout only marks the test failed; the window is still returned, so the caller's own
    // checks run too.
    EXPECT_TRUE(PumpUntil([&] { return w->Closed(); }));
    EXPECT_FALSE(w->isVisible());
    return w;
  }

  testing::TempDir dir_;
  // Answers kIdOk for any box a run raises, which would otherwise wait for a user.
  testing::BoxRecorder boxes_;
};

TEST_F(StartupTest, AWrongCommandLineEndsBeforeReadingAnything) {
  // Each row breaks one thing: too few parameters, the switch's case, its dash, a trailing space,
  // or the order.
  const std::vector<std::vector<std::string>> table = {
      {},
      {"-update_wn"},
      {"-update_wn", "KEY"},
      {"-UPDATE_WN", "KEY", "host.ini", "x"},
      {"update_wn", "KEY", "host.ini"},
      {"-update_wn ", "KEY", "host.ini"},
      {"KEY", "-update_wn", "host.ini"},
  };
  // Valid settings are in place, so an empty IniPath comes from the refused command line and not
  // from a missing file.
  WriteSettings("host.ini", "http://127.0.0.1:1/");
  for (const auto& params : table) {
    testing::ResetWindowGlobals();
    auto w = RunToEnd(params);
    EXPECT_EQ(w->Form()->IniPath, "") << ::testing::PrintToString(params);
    EXPECT_EQ(ArgListKey, "");
    EXPECT_EQ(UpdateEngine, nullptr);
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(StartupTest, TheSettingsPathIsJoinedAsGiven) {
  struct Case {
    std::vector<std::string> params;
    std::string ini_path_tail;
    std::string list_key;
    std::string show_flag;
  };
  // The folder is put in front even of "C:\\Host\\host.ini", and "..\\" is not resolved. The last
  // row passes UTF-8 and expects the same characters in GBK.
  const Case table[] = {
      {{"-update_wn", "KEY", "host.ini"}, "host.ini", "KEY", ""},
      {{"-update_wn", "KEY", "..\\host.ini", "1"}, "..\\host.ini", "KEY", "1"},
      {{"-update_wn", "KEY", "C:\\Host\\host.ini"}, "C:\\Host\\host.ini", "KEY", ""},
      {{"-update_wn", "键", "设置.ini", "是"}, "\xC9\xE8\xD6\xC3.ini", "\xBC\xFC", "\xCA\xC7"},
  };
  for (const Case& c : table) {
    testing::ResetWindowGlobals();
    auto w = RunToEnd(c.params);  // no such settings file: no server address
    EXPECT_EQ(w->Form()->IniPath, dir_.Path8() + c.ini_path_tail);
    EXPECT_EQ(ArgListKey, c.list_key);
    EXPECT_EQ(ArgShowNoUpdate, c.show_flag);
    EXPECT_EQ(w->Form()->ServerUrl, "");
    EXPECT_EQ(UpdateEngine, nullptr) << "no engine without a server address";
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(StartupTest, SettingsWithoutTheWebKeyEndSilently) {
  // The only web key sits under [other], so a lookup that ignored sections would find it.
  dir_.Write("host.ini", "[app]\r\nver=1\r\n[other]\r\nweb=ABAB\r\n");
  RunToEnd({"-update_wn", "KEY", "host.ini", "1"});
  EXPECT_EQ(UpdateEngine, nullptr);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(StartupTest, AnEmptyListKeyEndsTheRunInsteadOfLingering) {
  WriteSettings("host.ini", "http://127.0.0.1:1/");
  // The show flag is "1", so a check that found no release would have left a box.
  auto w = RunToEnd({"-update_wn", "", "host.ini", "1"});
  EXPECT_EQ(w->Form()->ServerUrl, "http://127.0.0.1:1/");
  EXPECT_NE(UpdateEngine, nullptr);
  EXPECT_TRUE(boxes_.boxes.empty()) << "no check ran";
}

TEST_F(StartupTest, AServerAddressStartsTheCheckWhoseVerdictEndsTheRun) {
  // No list.dat names a release: the check's kNoRelease ends the run, with the
  // box only when the host asked for it.
  for (const char* flag : {"", "1"}) {
    testing::ResetWindowGlobals();
    boxes_.boxes.clear();
    WriteSettings("host.ini", "http://127.0.0.1:1/");
    std::vector<std::string> params = {"-update_wn", "KEY", "host.ini"};
    if (*flag) params.push_back(flag);
    auto w = RunToEnd(params);
    ASSERT_NE(UpdateEngine, nullptr);
    EXPECT_EQ(UpdateEngine->GetTempDir(), dir_.Path8() + "UpdateTemp\\");
    EXPECT_TRUE(dir_.Exists("UpdateTemp"));
    ASSERT_EQ(boxes_.boxes.size(), *flag ? 1u : 0u);
    if (*flag) {
      EXPECT_EQ(boxes_.boxes[0].text, "没有文件需要更新.");
    }
  }
}

}  // namespace
}  // namespace kestrel
