#include "platform/codepage.h"

namespace kestrel::platform {

// Walks `text` character by character: a lead byte followed by any byte is
// one double-byte character, so its trail byte is never matched.
size_t FindLastSingleByte(std::string_view text, char ch) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsGbkLeadByte(c) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] == ch) found = i;
  }
  return found;
}

std::string ReplaceSingleByte(std::string_view text, char from, char to) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (IsGbkLeadByte(c) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    if (out[i] == from) out[i] = to;
  }
  return out;
}

}  // namespace kestrel::platform
