// Whole updates through the window program on a real X server (Xvfb) with
// no notification area, so the window shows itself once the check is over;
// xdotool presses "开始更新" and answers the question as a person would.
// Skipped where the window is not built (sanitizer builds) or X is missing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "e2e/e2e_support.h"
#include "platform/ini_file.h"
#include "testing/nginx_server.h"
#include "testing/test_certificates.h"

namespace kestrel::e2e {
namespace {

using testing::NginxServer;

const std::string kWindowProgram = Built("src/app/kestrel");

bool Have(const char* program) { return access(program, X_OK) == 0; }

// The display that Xvfb -displayfd named, as ":N": its number is a line of
// digits alone (its warnings share the file); "" until it is there.
std::string DisplayName(const std::string& file) {
  std::istringstream lines(testing::ReadNative(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      return ":" + line;
    }
  }
  return "";
}

// An X server of this test's own; Xvfb picks a free display and names it.
class XServer {
 public:
  explicit XServer(const std::string& folder) {
    std::string named = folder + "xvfb.out";
    xvfb_ =
        std::make_unique<ChildProcess>("/usr/bin/Xvfb",
                                       std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                "1024x768x24", "-nolisten", "tcp"},
                                       named);
    if (!WaitFor([&] { return !DisplayName(named).empty(); }, 20)) {
      Stop();
      return;
    }
    display_ = DisplayName(named);
  }
  ~XServer() { Stop(); }
  bool Up() const { return xvfb_ != nullptr; }
  const std::string& Display() const { return display_; }

 private:
  void Stop() {
    if (xvfb_ != nullptr) {
      xvfb_->Signal(SIGTERM);
      xvfb_->WaitForExit(20000);
    }
    xvfb_.reset();
  }
  std::string display_;
  std::unique_ptr<ChildProcess> xvfb_;
};

// The first visible window with exactly this title; "" when none.
std::string FindWindow(const std::string& title) {
  RunResult r =
      RunToEnd({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  return r.status == 0 ? r.output.substr(0, r.output.find('\n')) : "";
}

bool ClickInWindow(const std::string& window, int x, int y) {
  RunResult geometry = RunToEnd({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
  int left = 0, top = 0;
  std::istringstream lines(geometry.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X=", 0) == 0) left = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) top = std::stoi(line.substr(2));
  }
  return RunToEnd({"/usr/bin/xdotool", "mousemove", std::to_string(left + x),
                   std::to_string(top + y), "click", "1"})
             .status == 0;
}

std::vector<std::string> FileRequests(const NginxServer& server) {
  std::vector<std::string> lines;
  std::istringstream log(server.AccessLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("/update/") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

bool WindowToolsMissing() {
  return !Have(kWindowProgram.c_str()) || !Have("/usr/bin/Xvfb") || !Have("/usr/bin/xdotool") ||
         !NginxServer::Available();
}

// The program's surroundings: the updater in the host folder, an X server
// of this test's own, and a runtime folder of its own for the
// single-instance guard.
void PrepareWindowRun(const UpdateScenario& s, const XServer& x) {
  CopyProgram(kWindowProgram, s.host + "kestrel", "");
  std::string runtime = s.Dir().Path() + "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no tray of any kind
}

// The middle of "开始更新" (later "停止更新") in the window.
constexpr int kButtonX = 304 + 37;
constexpr int kButtonY = 270 + 12;

// The program started; its window opens by itself (there is no tray), and
// the button is pressed once it shows. `window` stays empty when the window
// never showed or the click failed.
struct WindowRun {
  std::unique_ptr<ChildProcess> process;
  std::string window;
};

WindowRun StartAndPressButton(const UpdateScenario& s, const std::string& output) {
  WindowRun run;
  run.process = std::make_unique<ChildProcess>(
      s.host + "kestrel", std::vector<std::string>{"-update_wn", "app", "settings.ini"}, output);
  if (!WaitFor([&] { return !(run.window = FindWindow("检查更新")).empty(); }, 60)) return run;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!ClickInWindow(run.window, kButtonX, kButtonY)) run.window.clear();
  return run;
}

// Presses Return in the box; true when it was there.
bool AnswerBox(const std::string& box) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return RunToEnd({"/usr/bin/xdotool", "windowfocus", "--sync", box, "key", "Return"}).status == 0;
}

TEST(WindowUpdateTest, UpdatesTheHostFolderAndASecondRunFindsNothing) {
  if (WindowToolsMissing()) GTEST_SKIP() << "needs the window program, Xvfb, xdotool and nginx";
  UpdateScenario s("e2ewin" + std::to_string(getpid()));
  XServer x(s.Dir().Path());
  ASSERT_TRUE(x.Up());
  ASSERT_EQ(s.Publish().status, 0);
  NginxServer server(s.www);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=" + s.Release()});
  // The updater updates the folder it lies in.
  PrepareWindowRun(s, x);
  auto expected = s.Expected();
  expected["kestrel"] = testing::ReadNative(s.host + "kestrel");
  auto old_host = s.StartHost();
  ASSERT_TRUE(WaitFor([&] { return s.Events().find("host started") != std::string::npos; }, 20));

  std::string output = s.Dir().Path() + "window.out";
  WindowRun run = StartAndPressButton(s, output);
  ASSERT_FALSE(run.window.empty()) << testing::ReadNative(output);
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = FindWindow("提示")).empty(); }, 60))
      << testing::ReadNative(output);
  AnswerBox(box);
  // The window ends itself ten seconds after the install, with exit code 0.
  EXPECT_EQ(run.process->WaitForStatus(90000), 0) << testing::ReadNative(output);

  EXPECT_TRUE(old_host->WaitForExit(20000)) << "the host was not closed";
  EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
  platform::TIniFile ver(s.Dir().Path8() + "host\\ver.ini");
  EXPECT_EQ(ver.ReadString("app", "ver", ""), Gbk(s.Release()));
  ASSERT_TRUE(
      WaitFor([&] { return s.Events().find("setup ran\nhost started") != std::string::npos; }, 20))
      << s.Events();

  // Again: the download finds every file current and the program ends at
  // once, without a question and without fetching a file.
  size_t fetched = FileRequests(server).size();
  run = StartAndPressButton(s, output);
  ASSERT_FALSE(run.window.empty()) << testing::ReadNative(output);
  EXPECT_EQ(run.process->WaitForStatus(60000), 0) << testing::ReadNative(output);
  EXPECT_EQ(FileRequests(server).size(), fetched);
}

// The window program over https from an nginx whose certificate a private
// CA signed: trusted through "kestrel-ca.pem" beside the program, as the
// host's installer lays it out.
TEST(WindowUpdateTest, UpdatesOverHttpsWithTheCaFileBesideTheProgram) {
  if (WindowToolsMissing() || !testing::TestCertificates::Available())
    GTEST_SKIP() << "needs the window program, Xvfb, xdotool, nginx and openssl";
  const testing::TestCertificates certificates;
  UpdateScenario s("e2ewintls" + std::to_string(getpid()));
  XServer x(s.Dir().Path());
  ASSERT_TRUE(x.Up());
  ASSERT_EQ(s.Publish().status, 0);
  NginxServer server(s.www, testing::TestCertificates::NginxDirectives(certificates.Trusted()),
                     true);
  s.WriteSettings(server.BaseUrl());
  s.WriteList({"app=" + s.Release()});
  PrepareWindowRun(s, x);
  fs::copy_file(certificates.CaFile(), s.host + "kestrel-ca.pem");
  auto expected = s.Expected();
  expected["kestrel"] = testing::ReadNative(s.host + "kestrel");

  std::string output = s.Dir().Path() + "window.out";
  WindowRun run = StartAndPressButton(s, output);
  ASSERT_FALSE(run.window.empty()) << testing::ReadNative(output);
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = FindWindow("提示")).empty(); }, 60))
      << testing::ReadNative(output);
  AnswerBox(box);
  EXPECT_EQ(run.process->WaitForStatus(90000), 0) << testing::ReadNative(output);
  EXPECT_EQ(TreeDiff(s.HostTree(), expected), "");
  EXPECT_FALSE(FileRequests(server).empty()) << server.AccessLog();
}

// A person stops a transfer: the failure's box comes, and once it is
// answered the stop's own box; the program then ends, installing nothing.
// (Which box says what is checked with the window's own widgets in
// tests/ui/download_run_test.cpp; here the two must both appear in turn.)
TEST(WindowUpdateTest, AStopDuringATransferShowsTwoBoxesInTurnThenEnds) {
  if (WindowToolsMissing()) GTEST_SKIP() << "needs the window program, Xvfb, xdotool and nginx";
  UpdateScenario s("e2estop" + std::to_string(getpid()));
  s.Dir().Write("src/big.bin", std::string(4 << 20, 'x'));
  XServer x(s.Dir().Path());
  ASSERT_TRUE(x.Up());
  ASSERT_EQ(s.Publish().status, 0);
  NginxServer slow(s.www, "limit_rate 64k;");
  s.WriteSettings(slow.BaseUrl());
  s.WriteList({"app=" + s.Release()});
  PrepareWindowRun(s, x);
  const auto before = s.HostTree();

  std::string output = s.Dir().Path() + "window.out";
  WindowRun run = StartAndPressButton(s, output);
  ASSERT_FALSE(run.window.empty()) << testing::ReadNative(output);
  std::string staged = s.host + "UpdateTemp/update/big.bin";
  ASSERT_TRUE(WaitFor(
      [&] {
        std::error_code ec;
        return fs::file_size(staged, ec) > 0 && !ec;
      },
      60));
  ASSERT_TRUE(ClickInWindow(run.window, kButtonX, kButtonY));  // now "停止更新"
  std::string first;
  ASSERT_TRUE(WaitFor([&] { return !(first = FindWindow("提示")).empty(); }, 60))
      << testing::ReadNative(output);
  ASSERT_TRUE(AnswerBox(first));
  std::string second;
  ASSERT_TRUE(WaitFor(
      [&] {
        second = FindWindow("提示");
        return !second.empty() && second != first;
      },
      30))
      << "only one box; " << testing::ReadNative(output);
  ASSERT_TRUE(AnswerBox(second));
  EXPECT_EQ(run.process->WaitForStatus(60000), 0) << testing::ReadNative(output);
  EXPECT_EQ(TreeDiff(s.HostTree(), before), "") << "nothing installed";
}

}  // namespace
}  // namespace kestrel::e2e
