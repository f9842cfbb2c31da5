#include "ui/qt_application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrel {

QString QtChineseTranslationFile() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
}

bool SetUpApplication() {
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  // The window shows itself only from the tray; closing a message box
  // while it is hidden must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // The question and every box read in Chinese throughout, as on a Chinese
  // system: Qt's own translation names the standard buttons, keeping their
  // mnemonics (Y, N) for keyboard answers. Lives as long as the program.
  static QTranslator* translator = nullptr;
  if (translator != nullptr) return true;
  auto* loaded = new QTranslator(QCoreApplication::instance());
  if (!loaded->load(QtChineseTranslationFile()) || !QCoreApplication::installTranslator(loaded)) {
    delete loaded;
    return false;
  }
  translator = loaded;
  return true;
}

}  // namespace kestrel
