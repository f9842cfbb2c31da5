#include "support/path_check.h"

#include <string>

#include "platform/codepage.h"

namespace kestrel {

namespace {

// Character by character, so that a trail byte (0x5C among them) is never
// read as a separator or a forbidden byte.
bool CharactersAreSafe(std::string_view path) {
  for (platform::Cp936Char c : platform::Cp936Chars(path)) {
    if (c.IsLoneLead()) return false;
    if (!c.IsSingle()) continue;
    if (c.first < 0x20 || c.first == 0x7F || c.Is('/') || c.Is(':')) return false;
  }
  return true;
}

bool ComponentsAreSafe(std::string_view path) {
  for (std::string_view part : platform::SplitAtSingleByte(path, '\\')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

bool IsSafeRelativePath(std::string_view relative, size_t max_length) {
  if (relative.empty() || relative.size() > max_length) return false;
  if (!CharactersAreSafe(relative) || !ComponentsAreSafe(relative)) return false;
  std::string utf8;
  return platform::Cp936ToUtf8(relative, utf8);
}

bool IsSafeFileName(std::string_view name, size_t max_length) {
  return IsSafeRelativePath(name, max_length) &&
         platform::FindLastSingleByte(name, '\\') == std::string_view::npos;
}

}  // namespace kestrel

namespace kestrel {

bool IsInUpdaterFolder(std::string_view relative) {
  // Every byte of the name is ASCII, so none of them can be the trail byte
  // of a double-byte character that starts before it.
  constexpr std::string_view kFolder = "UPDATETEMP";
  if (relative.size() < kFolder.size()) return false;
  for (size_t i = 0; i < kFolder.size(); ++i) {
    char c = relative[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kFolder[i]) return false;
  }
  return relative.size() == kFolder.size() || relative[kFolder.size()] == '\\' ||
         relative[kFolder.size()] == '/';
}

}  // namespace kestrel
