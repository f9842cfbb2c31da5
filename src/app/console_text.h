// The system's text (code page 936) as kestrel-update prints it.
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace kestrel::console {

// UTF-8; bytes that are not code page 936 show as U+FFFD.
std::string PrintedText(const std::string& text8);
// A file name or path in the OS's own form, as the OS calls name it
// (UTF-8 with '/' between folders here), never with the system's
// backslashes.
std::string PrintedPath(const std::string& path8);

}  // namespace kestrel::console
