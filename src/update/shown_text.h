// The system's text as the engine's problem texts show it to a person:
// UTF-8, paths in the OS's own form.
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace kestrel {

// A path (or a relative name) in the OS's form, as the OS calls name it;
// text that the OS could not be given either is shown as ShownText.
std::string ShownPath(const std::string& path8);
// UTF-8; bytes that are not code page 936 show as U+FFFD and control
// characters as '?', so that text from a server cannot steer a terminal.
std::string ShownText(const std::string& text8);

}  // namespace kestrel
