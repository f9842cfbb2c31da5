/*
 * Cuts a path down to its folder, and reads or writes whole files through a local File.
 */
#include "platform/files.h"

#include "platform/codepage.h"

namespace kestrel::platform {

std::string ExtractFilePath(std::string_view path8) {
  size_t pos = FindLastSingleByte(path8, '\\');
  if (pos == std::string_view::npos) return std::string();
  return std::string(path8.substr(0, pos + 1));
}

bool ReadWholeFile(std::string_view path8, std::string& content) {
  content.clear();
  File file;
  if (!file.Open(path8, File::Mode::kRead)) return false;
  char buffer[65536];
  for (;;) {
    int64_t n = file.Read(buffer, sizeof buffer);
    // The pieces read before the error stay in `content`, so its text is complete only when the
    // result is true.
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteWholeFile(std::string_view path8, std::string_view content) {
  File file;
  if (!file.Open(path8, File::Mode::kCreateAlways)) return false;
  return file.Write(content.data(), content.size());
}

}  // namespace kestrel::platform
