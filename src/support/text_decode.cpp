/*
 * Converts text between code page 936, UTF-16 and UTF-8 and cuts it into lines. DecodeTextLines
 * picks a decoder from the leading bytes, and SplitLines then works on that decoder's UTF-8 result
 * whatever the source was. The decoders put U+FFFD in place of what they cannot read and go on,
 * while Utf8ToCp936OrEmpty gives up the whole text.
 */
#include "support/text_decode.h"

#include <cstdint>

#include "platform/codepage.h"

namespace kestrel {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Surrogates have to be filtered out by the caller, as nothing here rejects them. The branches
// spread the code over six-bit groups from the top down: 0x4E2D takes the third one and becomes E4
// B8 AD.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      // A half without its partner costs just its own two bytes; the unit after it is decoded in
      // its own right.
      out += kReplacement;
    } else {
      AppendUtf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // a lone odd byte at the end
  return out;
}

// Replaces what is not well-formed UTF-8 so that Qt shows the rest.
std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // One byte is skipped, not the length the lead byte promised, so E4 41 gives U+FFFD and then
      // the letter A.
      ++i;
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      // CR LF has to go in one step, or each such line end would add an empty line.
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::string Cp936ToUtf8Lossy(std::string_view text) {
  std::string out;
  if (platform::Cp936ToUtf8(text, out)) return out;
  // Character by character: a lead byte and its trail byte convert together.
  out.clear();
  for (platform::Cp936Char c : platform::Cp936Chars(text)) {
    std::string piece;
    out += platform::Cp936ToUtf8(text.substr(c.at, c.size), piece) ? piece : kReplacement;
  }
  return out;
}

std::string Utf8ToCp936OrEmpty(std::string_view text) {
  std::string out;
  if (!platform::Utf8ToCp936(text, out)) return std::string();
  return out;
}

std::vector<std::string> DecodeTextLines(std::string_view bytes) {
  std::string text;
  // substr cuts the count to what is there, so input shorter than a mark, even empty, just fails
  // the comparison.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = SanitizeUtf8(bytes.substr(3));
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    text = Cp936ToUtf8Lossy(bytes);
  }
  return SplitLines(text);
}

}  // namespace kestrel
