// A write must not change what the reader sees of any other key, also when
// the file's last line ends in a lone CR (found by fuzzing).
#include <gtest/gtest.h>

#include "platform/ini_document.h"

namespace kestrel::platform {
namespace {

TEST(IniLineEndTest, LoneCarriageReturnAtTheEndStaysALineEnd) {
  const struct {
    const char* content;
    const char* section;
  } cases[] = {
      {"[app]\r\nold=1\r", "app"},  // key added to the last section
      {"[app]\r\nold=1\r", "new"},  // section added after it
      {"[app]\nold=1\r", "app"},
      {"[app]\r", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    IniDocument before(c.content);
    IniDocument after(before.WithValue(c.section, "ver", "2"));
    const std::string* ver = after.FindValue(c.section, "ver");
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(*ver, "2");
    if (before.FindValue("app", "old")) {
      ASSERT_NE(after.FindValue("app", "old"), nullptr);
      EXPECT_EQ(*after.FindValue("app", "old"), "1");
    }
  }
}

}  // namespace
}  // namespace kestrel::platform
