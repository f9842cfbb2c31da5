// Text for people: code page 936 and text files (the change log) turned
// into UTF-8, for the window's controls and the console alike.
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// CP936 -> UTF-8. A byte sequence that is not valid code page 936 becomes
// U+FFFD rather than losing the whole text.
std::string Cp936ToUtf8Lossy(std::string_view text);

// UTF-8 -> CP936; empty when the text has a character code page 936 lacks.
std::string Utf8ToCp936OrEmpty(std::string_view text);

// The lines of a text file: a byte-order mark selects UTF-8, UTF-16 LE or
// UTF-16 BE; without one the bytes are code page 936. Lines end at CR LF,
// LF or CR; a final line break adds no empty line.
std::vector<std::string> DecodeTextLines(std::string_view bytes);

}  // namespace kestrel
