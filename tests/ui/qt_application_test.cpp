// The application as the program sets it up: its title, and real message
// boxes that read in Chinese and take their answers from the keyboard.
#include "ui/qt_application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "qt_test_app.h"
#include "testing/temp_dir.h"

namespace kestrel {
namespace {

std::string U(const QString& text) { return text.toUtf8().toStdString(); }

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp();
    testing::ResetWindowGlobals();
    window_ = std::make_unique<QtFrmMain>(dir_.Path8(), std::vector<std::string>{});
    window_->SetTimerEnabled(TTimer::TimerStart, false);
  }

  // Shows a real box through the window and, once it is up, records its
  // buttons and text format and presses `key`; the box's answer.
  int AnswerWithKey(int style, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    buttons_.clear();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      poll.stop();
      for (QAbstractButton* b : box->buttons()) buttons_.push_back(U(b->text()));
      plain_ = box->textFormat() == Qt::PlainText;
      QTest::keyClick(box, key, modifiers);
    });
    poll.start();
    return window_->ShowMessageBox("下载完成,是否更新?", style);
  }

  testing::TempDir dir_;
  std::unique_ptr<QtFrmMain> window_;
  std::vector<std::string> buttons_;
  bool plain_ = false;
};

TEST_F(ApplicationTest, TheTitleIsChineseAndQtsChineseTranslationIsInstalled) {
  EXPECT_EQ(U(QCoreApplication::applicationName()), "检查更新");
  EXPECT_TRUE(SetUpApplication()) << "missing " << U(QtChineseTranslationFile())
                                  << " (Debian package qt6-translations-l10n)";
}

TEST_F(ApplicationTest, TheQuestionReadsInChineseAndTakesKeyboardAnswers) {
  const int question = kMbYesNo | kMbIconInformation;
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int answer;
  } cases[] = {
      {"Y", Qt::Key_Y, Qt::NoModifier, kIdYes},
      {"N", Qt::Key_N, Qt::NoModifier, kIdNo},
      {"Alt+N", Qt::Key_N, Qt::AltModifier, kIdNo},
      {"Enter takes the default, Yes", Qt::Key_Return, Qt::NoModifier, kIdYes},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, kIdNo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerWithKey(question, c.key, c.modifiers), c.answer) << c.name;
    EXPECT_EQ(buttons_, (std::vector<std::string>{"是(&Y)", "否(&N)"})) << c.name;
    EXPECT_TRUE(plain_) << c.name;
  }
  EXPECT_EQ(AnswerWithKey(kMbOk | kMbIconInformation, Qt::Key_Return), kIdOk);
  EXPECT_EQ(buttons_, (std::vector<std::string>{"确定"}));
}

}  // namespace
}  // namespace kestrel
