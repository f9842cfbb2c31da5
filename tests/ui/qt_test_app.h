// Shared pieces of the window tests: one offscreen QApplication for the
// test program, set up as the program sets up its own, event pumping with a generous limit, and a
// message-box seam that records every box and answers from a script.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/Unit_main.h"
#include "ui/qt_application.h"
#include "ui/qt_main_window.h"
#include "update/Unit_update.h"

namespace kestrel::testing {

inline QApplication* TestApp() {
  static int argc = 1;
  static char name[] = "kestrel-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    SetUpApplication();  // as the program sets itself up
    return a;
  }();
  return app;
}

// Processes events until `done` holds; false after timeout_ms.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

struct Box {
  std::string title;
  std::string text;
  int style;
};

// Records the boxes; answers kIdOk, or the next scripted answer.
class BoxRecorder {
 public:
  BoxRecorder() {
    SetMessageBoxSeam([this](const std::string& title, const std::string& text, int style) {
      boxes.push_back({title, text, style});
      if (answers.empty()) return kIdOk;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~BoxRecorder() { SetMessageBoxSeam(nullptr); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<Box> boxes;
  std::deque<int> answers;
};

// Process-wide data of the window back to its state at program start. The
// engine of an earlier test is left to its threads, never deleted.
inline void ResetWindowGlobals() {
  // The engine is never destroyed; its lock on the host folder must not
  // turn the next run of the same test away.
  if (UpdateEngine != nullptr) UpdateEngine->UnlockHostFolder();
  UpdateEngine = nullptr;
  ArgListKey.clear();
  ArgIniName.clear();
  ArgShowNoUpdate.clear();
}

}  // namespace kestrel::testing
