#include "platform/codepage.h"
#include "support/Md5.h"

namespace kestrel {

// Like the code page 936 upper-casing of the platform: only ASCII letters
// change, and both bytes of a double-byte character are left alone (a GBK
// trail byte may be an ASCII letter).
std::string UpperCaseText(std::string_view text) {
  return platform::MapSingleBytes(
      text, [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
}

}  // namespace kestrel
