#include "platform/hashed_string_list.h"

#include "platform/codepage.h"

namespace kestrel::platform {

std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (size_t i = 0; i < folded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folded[i]);
    if (IsGbkLeadByte(c) && i + 1 < folded.size()) {
      ++i;  // the trail byte belongs to the character, whatever it looks like
    } else if (c >= 'A' && c <= 'Z') {
      folded[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldAsciiCase(a) == FoldAsciiCase(b);
}

}  // namespace kestrel::platform
