/*
 * Trims, upper-cases and compares digest texts; a comparison normalises both sides itself, so
 * callers may pass raw text.
 */
#include "update/digest_text.h"

#include "platform/hashed_string_list.h"
#include "support/Md5.h"

namespace kestrel {

std::string NormaliseDigest(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return UpperCaseText(text.substr(begin, end - begin));
}

bool SameDigest(std::string_view a, std::string_view b) {
  return platform::SameTextAscii(NormaliseDigest(a), NormaliseDigest(b));
}

bool IsWellFormedDigest(std::string_view digest) {
  // Nothing is trimmed here: 32 digits and a trailing space make 33 characters and are refused, so
  // normalise listed text first.
  if (digest.size() != 32) return false;
  for (char c : digest) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace kestrel
