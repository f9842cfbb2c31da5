// Code page 936 text: the system's 8-bit form of every path, URL and name.
//
// A GBK double-byte character is a lead byte 0x81..0xFE followed by a trail
// byte that may be 0x40..0x7E (a backslash or an ASCII letter among them)
// or 0x80..0xFE. Every loop over such text walks it with `Cp936Chars`, so
// that no trail byte is ever taken for a separator or a letter.
// Conversions use glibc's iconv on POSIX and the Win32 conversions, with
// code page 936 named, on Windows.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// One character of code page 936 text.
struct Cp936Char {
  size_t at = 0;            // offset of its first byte
  size_t size = 0;          // 2 for a double-byte character, 1 otherwise
  unsigned char first = 0;  // its first byte

  bool IsSingle() const { return size == 1; }
  // A one-byte character equal to `c`; never true for a trail byte.
  bool Is(char c) const { return size == 1 && first == static_cast<unsigned char>(c); }
  // A lead byte with nothing after it (see Cp936CharSize).
  bool IsLoneLead() const { return size == 1 && IsGbkLeadByte(first); }
};

// The size of the character that starts at byte `at` (< text.size()).
// A lead byte and whatever byte follows it are one character: well-formed
// or not, the pair is kept together, so the following byte is never read
// as a separator or a letter. The one rule for broken text: a lead byte
// that ends the text has no trail byte and stands alone as a one-byte
// character. It is not ASCII, so no separator or letter test matches it;
// no conversion accepts it, and the path checks refuse it.
inline size_t Cp936CharSize(std::string_view text, size_t at) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

// The characters of `text`, first to last: `for (Cp936Char c : Cp936Chars(text))`.
// `from` must be the offset of a character's first byte.
class Cp936Chars {
 public:
  class Iterator {
   public:
    Iterator(std::string_view text, size_t at) : text_(text), at_(at) {}
    Cp936Char operator*() const {
      return {at_, Cp936CharSize(text_, at_), static_cast<unsigned char>(text_[at_])};
    }
    Iterator& operator++() {
      at_ += Cp936CharSize(text_, at_);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    std::string_view text_;
    size_t at_;
  };

  explicit Cp936Chars(std::string_view text, size_t from = 0) : text_(text), from_(from) {}
  Iterator begin() const { return {text_, from_ < text_.size() ? from_ : text_.size()}; }
  Iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
  size_t from_;
};

// `text` with every one-byte character `c` replaced by `map(c)`; both bytes
// of a double-byte character are copied unchanged.
template <typename Map>
std::string MapSingleBytes(std::string_view text, Map map) {
  std::string out(text);
  for (Cp936Char c : Cp936Chars(text)) {
    if (c.IsSingle()) out[c.at] = static_cast<char>(map(c.first));
  }
  return out;
}

// CP936 -> UTF-8. False (out unspecified) when `in` is not valid CP936.
bool Cp936ToUtf8(std::string_view in, std::string& out);
// UTF-8 -> CP936. False when `in` is not UTF-8 or has a character that
// code page 936 cannot hold.
bool Utf8ToCp936(std::string_view in, std::string& out);

// Offset of the first one-byte `ch` at or after character offset `from`,
// or of the last one in the whole text; npos when there is none.
size_t FindSingleByte(std::string_view text, char ch, size_t from = 0);
size_t FindLastSingleByte(std::string_view text, char ch);
// The pieces of `text` between one-byte `separator`s (trail bytes equal to
// it do not separate): "a\\b\\" gives "a", "b" and "".
std::vector<std::string_view> SplitAtSingleByte(std::string_view text, char separator);
// Replaces every one-byte `from` (never a trail byte) with `to`.
std::string ReplaceSingleByte(std::string_view text, char from, char to);
// The longest start of `text` that is whole characters and at most
// `max_bytes` long.
std::string_view WholeCharsPrefix(std::string_view text, size_t max_bytes);

}  // namespace kestrel::platform
