#include "app/console_text.h"

#include "platform/files.h"
#include "support/text_decode.h"

namespace kestrel::console {

std::string PrintedText(const std::string& text8) { return Cp936ToUtf8Lossy(text8); }

std::string PrintedPath(const std::string& path8) {
  std::string native;
  if (platform::ToNativePath(path8, native)) return native;
  return PrintedText(path8);  // a path the OS could not be given either
}

}  // namespace kestrel::console
