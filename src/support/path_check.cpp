#include "support/path_check.h"

#include <string>

#include "platform/codepage.h"

namespace kestrel {

namespace {

// Walks the components, skipping the trail byte of every double-byte
// character so that a trail byte 0x5C is never read as a separator.
bool ComponentsAreSafe(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    unsigned char c = i < path.size() ? static_cast<unsigned char>(path[i]) : '\\';
    if (i < path.size() && platform::IsGbkLeadByte(c)) {
      if (i + 1 >= path.size()) return false;  // a lone lead byte
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '/' || c == ':') return false;
    if (c != '\\') continue;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

bool IsSafeRelativePath(std::string_view relative, size_t max_length) {
  if (relative.empty() || relative.size() > max_length) return false;
  if (!ComponentsAreSafe(relative)) return false;
  std::string utf8;
  return platform::Cp936ToUtf8(relative, utf8);
}

bool IsSafeFileName(std::string_view name, size_t max_length) {
  return IsSafeRelativePath(name, max_length) &&
         platform::FindLastSingleByte(name, '\\') == std::string_view::npos;
}

}  // namespace kestrel
