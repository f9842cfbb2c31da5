/*
 * Turns code page 936 text into UTF-8 for display, with ShownText as the fallback for paths that
 * do not convert.
 */
#include "update/shown_text.h"

#include "platform/files.h"
#include "support/text_decode.h"

namespace kestrel {

std::string ShownPath(const std::string& path8) {
  std::string native;
  return platform::ToNativePath(path8, native) ? native : ShownText(path8);
}

std::string ShownText(const std::string& text8) {
  std::string shown;
  for (char c : Cp936ToUtf8Lossy(text8)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Multi-byte UTF-8 sequences hold only bytes from 0x80 up, so they pass whole, while a tab
    // (0x09) becomes '?'.
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return shown;
}

}  // namespace kestrel
