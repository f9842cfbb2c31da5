// The kestrel program: the updater that a host application starts as
// "kestrel -update_wn <list key> <settings file> [flag]". One runs per
// logon session; it prepares its run log, creates the main window hidden
// and runs the message loop until the window ends the run. An updater in a
// folder whose path code page 936 cannot hold says so in a box and ends.
// Exit code 0 on every path.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Appmake.h"
#include "app/Serlog.h"
#include "platform/files.h"
#include "ui/qt_application.h"
#include "ui/qt_main_window.h"

namespace {

void ShowStartupException(const std::string& message) {
  if (QApplication::instance() == nullptr) return;
  QMessageBox::critical(nullptr, QString::fromUtf8(kestrel::kApplicationTitle),
                        QString::fromUtf8(message.c_str()));
}

// Every path of the run is the updater's folder followed by a name; a
// folder that code page 936 cannot name would leave only relative paths,
// and the run would work on the current folder. Says so and ends instead,
// having touched nothing.
void RefuseTheFolder() {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8("提示"),
                  QString::fromUtf8("程序所在文件夹的路径含有简体中文编码(GBK)以外的字符,"
                                    "无法更新.\n") +
                      QCoreApplication::applicationDirPath(),
                  QMessageBox::Ok);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void RunApplication(char* program, const std::vector<std::string>& params) {
  using namespace kestrel;
  // Qt sees the program name only: options such as -platformpluginpath in
  // the host's command line must not change what this process loads.
  static int qt_argc = 1;
  static char* qt_argv[] = {program, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QtFrmMain> window;
  const std::string app_dir = platform::ExecutableDir();
  try {
    if (app_dir.empty()) {
      app = std::make_unique<QApplication>(qt_argc, qt_argv);
      SetUpApplication();
      RefuseTheFolder();
      return;
    }
    RunLog = new TSerLog;
    RunLog->SetFileName(app_dir + "Log\\update.txt");
    app = std::make_unique<QApplication>(qt_argc, qt_argv);
    SetUpApplication();
    window = std::make_unique<QtFrmMain>(app_dir, params);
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
