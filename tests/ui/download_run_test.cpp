// The window with the real engine against nginx: from the check to the
// download, and a download stopped by the user.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "publish/crypt_encipher.h"
#include "qt_test_app.h"
#include "support/Crypt.h"
#include "support/Md5.h"
#include "testing/nginx_server.h"
#include "testing/temp_dir.h"
#include "update/Unit_update.h"

namespace kestrel {
namespace {

using testing::PumpUntil;

class DownloadRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp();
    testing::ResetWindowGlobals();
  }
  // A release r1 with one large file, served at `rate` bytes per second.
  void Publish(const std::string& nginx_config) {
    site_.Write("r1/update/big.bin", std::string(4 << 20, 'x'));
    site_.Write("r1/update.dat",
                "[update]\r\nbig.bin=" + Md5OfFile(site_.Path8() + "r1\\update\\big.bin") + "\r\n");
    site_.Write("r1/log.dat", "the change log\r\n");
    nginx_ = std::make_unique<testing::NginxServer>(site_.Path(), nginx_config);
    host_.Write("host.ini",
                "[app]\r\nweb=" +
                    publish::EncipherWith(nginx_->BaseUrl(), CryptKey(), CryptC1(), CryptC2()) +
                    "\r\n");
    host_.Write("UpdateTemp/list.dat", "[USE]\r\nEnabled=1\r\n[LIST]\r\nKEY=r1\r\n");
  }
  QPushButton* Button() { return window_->findChild<QPushButton*>("BtnUpdate"); }
  std::string FileLabel() {
    return window_->findChild<QLabel*>("LblFileName")->text().toStdString();
  }

  testing::TempDir site_;
  testing::TempDir host_;
  std::unique_ptr<testing::NginxServer> nginx_;
  testing::BoxRecorder boxes_;
  std::unique_ptr<QtFrmMain> window_;
};

TEST_F(DownloadRunTest, StoppingADownloadHandlesItsFailureThenTheStopAndEnds) {
  ASSERT_TRUE(testing::NginxServer::Available());
  Publish("limit_rate 64k;");
  window_ = std::make_unique<QtFrmMain>(host_.Path8(),
                                        std::vector<std::string>{"-update_wn", "KEY", "host.ini"});
  // Offscreen there is no tray: the window opens by itself after the check.
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  EXPECT_EQ(window_->findChild<QPlainTextEdit*>("MemText")->toPlainText().toStdString(),
            "the change log");
  Button()->click();
  EXPECT_EQ(Button()->text().toStdString(), "停止更新");
  ASSERT_TRUE(PumpUntil([&] { return FileLabel() == "big.bin"; }));
  // The download thread's kDownloadFailed is handled inside the stop's
  // wait (or right after it, when the thread ended first); its close
  // raises the quit, which waits behind the kDownloadStopped that the stop
  // posts next, so both boxes are shown, in that order, before the run ends.
  Button()->click();
  ASSERT_TRUE(PumpUntil([&] { return window_->Closed(); }));
  EXPECT_EQ(Button()->text().toStdString(), "开始更新");
  EXPECT_EQ(FileLabel(), "big.bin 下载失败");
  std::vector<std::string> texts;
  for (const testing::Box& box : boxes_.boxes) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"文件下载失败.", "程序更新已经停止."}));
  EXPECT_FALSE(host_.Exists("big.bin")) << "nothing installed";
}

TEST_F(DownloadRunTest, AFinishedDownloadAsksAndNoEndsTheRun) {
  ASSERT_TRUE(testing::NginxServer::Available());
  Publish("");
  boxes_.answers = {kIdNo};
  window_ = std::make_unique<QtFrmMain>(host_.Path8(),
                                        std::vector<std::string>{"-update_wn", "KEY", "host.ini"});
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  Button()->click();
  ASSERT_TRUE(PumpUntil([&] { return window_->Closed(); }, 60000));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "下载完成,是否更新?");
  EXPECT_EQ(Button()->text().toStdString(), "开始更新");
  EXPECT_EQ(window_->findChild<QLabel*>("LblFileName")->text().toStdString(), "big.bin");
  EXPECT_FALSE(host_.Exists("big.bin")) << "nothing installed";
}

}  // namespace
}  // namespace kestrel
