#include "platform/codepage.h"
#include "support/Md5.h"

namespace kestrel {

// Like the code page 936 upper-casing of the platform: only ASCII letters
// change, and both bytes of a double-byte character are left alone (a GBK
// trail byte may be an ASCII letter).
std::string UpperCaseText(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (platform::IsGbkLeadByte(c)) {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kestrel
