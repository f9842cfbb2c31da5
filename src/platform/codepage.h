// Code page 936 text: the system's 8-bit form of every path, URL and name.
//
// Conversions use glibc's iconv and are code-page aware: a GBK double-byte
// character is a lead byte 0x81..0xFE followed by a trail byte that may be
// 0x40..0x7E (a backslash or an ASCII letter among them) or 0x80..0xFE.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::platform {

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// CP936 -> UTF-8. False (out unspecified) when `in` is not valid CP936.
bool Cp936ToUtf8(std::string_view in, std::string& out);
// UTF-8 -> CP936. False when `in` is not UTF-8 or has a character that
// code page 936 cannot hold.
bool Utf8ToCp936(std::string_view in, std::string& out);

// Byte offsets of every single-byte `ch` in `text` that is not the trail
// byte of a double-byte character; npos-terminated search helpers.
size_t FindLastSingleByte(std::string_view text, char ch);
// Replaces every single-byte `from` (never a trail byte) with `to`.
std::string ReplaceSingleByte(std::string_view text, char from, char to);

}  // namespace kestrel::platform
