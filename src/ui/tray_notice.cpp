#include "ui/tray_notice.h"

#include "platform/codepage.h"
#include "ui/text_decode.h"

namespace kestrel {

std::string CutCp936(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    auto c = static_cast<unsigned char>(text[end]);
    size_t len = (platform::IsGbkLeadByte(c) && end + 1 < text.size()) ? 2 : 1;
    if (end + len > max_bytes) break;
    end += len;
  }
  return std::string(text.substr(0, end));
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
