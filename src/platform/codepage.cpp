/*
 * Searches, splits, replaces in and cuts code page 936 text, each time by one forward walk over
 * whole characters.
 */
#include "platform/codepage.h"

namespace kestrel::platform {

size_t FindSingleByte(std::string_view text, char ch, size_t from) {
  for (Cp936Char c : Cp936Chars(text, from)) {
    if (c.Is(ch)) return c.at;
  }
  return std::string_view::npos;
}

// The walk runs to the end even after a match, since going backwards could not tell a trail byte
// from a one-byte character.
size_t FindLastSingleByte(std::string_view text, char ch) {
  size_t found = std::string_view::npos;
  for (Cp936Char c : Cp936Chars(text)) {
    if (c.Is(ch)) found = c.at;
  }
  return found;
}

std::vector<std::string_view> SplitAtSingleByte(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (Cp936Char c : Cp936Chars(text)) {
    if (!c.Is(separator)) continue;
    pieces.push_back(text.substr(start, c.at - start));
    start = c.at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string ReplaceSingleByte(std::string_view text, char from, char to) {
  const auto target = static_cast<unsigned char>(from);
  return MapSingleBytes(text, [&](unsigned char c) { return c == target ? to : c; });
}

std::string_view WholeCharsPrefix(std::string_view text, size_t max_bytes) {
  size_t end = 0;
  for (Cp936Char c : Cp936Chars(text)) {
    // For the bytes 'a' 0x81 0x40 and a limit of 2, the pair would end at 3, so only "a" is
    // returned.
    if (c.at + c.size > max_bytes) break;
    end = c.at + c.size;
  }
  return text.substr(0, end);
}

}  // namespace kestrel::platform
