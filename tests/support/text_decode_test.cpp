// Change-log text: line breaks, byte-order marks, and text that does not
// decode, which must not cost the rest of the log.
#include "support/text_decode.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using Lines = std::vector<std::string>;

template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(TextDecodeTest, LineBreaksAsTheStringListLoadsThem) {
  const std::pair<std::string, Lines> table[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
      {"\n\n", {"", ""}},
  };
  for (const auto& [text, lines] : table) EXPECT_EQ(DecodeTextLines(text), lines) << text;
}

TEST(TextDecodeTest, MarksAndFallbacks) {
  const std::pair<std::string, Lines> table[] = {
      // A UTF-8 mark with a broken sequence: the rest survives.
      {"\xEF\xBB\xBF"
       "ok \xE4\xB8 end",
       {"ok \xEF\xBF\xBD\xEF\xBF\xBD end"}},
      // UTF-16 LE: a surrogate pair (U+1F600), a lone surrogate, an odd byte.
      {Bytes("\xFF\xFE\x3D\xD8\x00\xDE\x00\xD8x\0!"),
       {"\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD"}},
      // No mark: code page 936 with one invalid pair among valid text.
      {"\xC4\xE3\xBA\xC3 \xFF\xFF ok", {"你好 \xEF\xBF\xBD\xEF\xBF\xBD ok"}},
      // No mark: a lead byte that ends the text has no character to form.
      {"ok\xC4\xE3\xC4", {"ok你\xEF\xBF\xBD"}},
      // Only a mark.
      {Bytes("\xFE\xFF"), {}},
  };
  for (const auto& [bytes, lines] : table) EXPECT_EQ(DecodeTextLines(bytes), lines);
}

}  // namespace
}  // namespace kestrel
