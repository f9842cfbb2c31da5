/*
 * Builds the tray balloon's text for a notice number and cuts it to the byte limit on a whole
 * character. The release name is appended as it comes, so it must already be in code page 936.
 */
#include "ui/tray_notice.h"

#include "platform/codepage.h"
#include "support/text_decode.h"

namespace kestrel {

std::string CutCp936(std::string_view text, size_t max_bytes) {
  return std::string(platform::WholeCharsPrefix(text, max_bytes));
}

std::string NoticeText(int notice, std::string_view list_value) {
  std::string text;
  switch (notice) {
    case kNoticeNewVersion:
      text = Utf8ToCp936OrEmpty("检测到有新版本更新，点击查看详情.");
      break;
    case kNoticeUpdated:
      text = Utf8ToCp936OrEmpty("已经更新到最新版本:");
      text += list_value;
      break;
    case kNoticeInstallFailed:
      text = Utf8ToCp936OrEmpty("更新失败,已恢复原有版本.");
      break;
    default:
      break;
  }
  return CutCp936(text, kBalloonMaxBytes);
}

}  // namespace kestrel
