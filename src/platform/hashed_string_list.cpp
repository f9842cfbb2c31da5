#include "platform/hashed_string_list.h"

#include "platform/codepage.h"

namespace kestrel::platform {

std::string FoldAsciiCase(std::string_view text) {
  // A trail byte belongs to its character, whatever letter it looks like.
  return MapSingleBytes(text,
                        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldAsciiCase(a) == FoldAsciiCase(b);
}

}  // namespace kestrel::platform
