// The kestrel program: the updater that a host application starts as
// "kestrel -update_wn <list key> <settings file> [flag]". One runs per
// logon session; it prepares its run log, creates the main window hidden
// and runs the message loop until the window ends the run. Exit code 0 on
// every path.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Appmake.h"
#include "app/Serlog.h"
#include "platform/files.h"
#include "ui/qt_main_window.h"

namespace {

void ShowStartupException(const std::string& message) {
  if (QApplication::instance() == nullptr) return;
  QMessageBox::critical(nullptr, QString::fromUtf8("检查更新"), QString::fromUtf8(message.c_str()));
}

void RunApplication(char* program, const std::vector<std::string>& params) {
  using namespace kestrel;
  // Qt sees the program name only: options such as -platformpluginpath in
  // the host's command line must not change what this process loads.
  static int qt_argc = 1;
  static char* qt_argv[] = {program, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QtFrmMain> window;
  try {
    RunLog = new TSerLog;
    RunLog->SetFileName(platform::ExecutableDir() + "Log\\update.txt");
    app = std::make_unique<QApplication>(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("kestrel"));
    // The window shows itself only from the tray; closing a message box
    // while it is hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    window = std::make_unique<QtFrmMain>(platform::ExecutableDir(), params);
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowStartupException(e.what());
  } catch (...) {
    ShowStartupException(std::string());
  }
  window.reset();
  delete RunLog;
  RunLog = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel;
  std::vector<std::string> params(argv + 1, argv + argc);
  auto* guard = new TAppMake("kestrel_release", 12, platform::kPageReadWrite);
  guard->fGetAppInfo();
  if (guard->fGetExists()) {
    delete guard;
    return 0;
  }
  RunApplication(argv[0], params);
  delete guard;
  return 0;
}
