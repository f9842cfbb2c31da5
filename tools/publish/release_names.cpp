#include "publish/release_names.h"

#include "platform/codepage.h"
#include "support/path_check.h"

namespace kestrel::publish {

namespace {

// The updater escapes nothing but spaces in its request lines, so these
// would reach the web server as an escape, a query or a fragment.
bool IsServable(const std::string& path8, std::string& why) {
  if (path8.find_first_of("%?#") == std::string::npos) return true;
  why = "contains '%', '?' or '#', which the updater sends unescaped";
  return false;
}

// update.dat is an INI file: a name is a key, so it cannot hold '=', open
// like a section or a comment, or keep blanks the reader trims. None of
// these bytes can be the trail byte of a double-byte character.
bool IsIniKey(const std::string& path8, std::string& why) {
  bool bad = path8.find('=') != std::string::npos || path8[0] == '[' || path8[0] == ';';
  for (std::string_view part : platform::SplitAtSingleByte(path8, '\\')) {
    bad = bad || part.empty() || part.front() == ' ' || part.back() == ' ';
  }
  if (bad) why = "has '=', a leading '[' or ';', or a blank at the start or end of a name";
  return !bad;
}

}  // namespace

bool ToReleasePath(const std::string& utf8, std::string& path8, std::string& why) {
  std::string converted;
  if (!platform::Utf8ToCp936(utf8, converted)) {
    why = "name does not convert to code page 936";
    return false;
  }
  // '/' is never a trail byte, so the plain replacement is safe here.
  path8 = platform::ReplaceSingleByte(converted, '/', '\\');
  if (!IsSafeRelativePath(path8)) {
    why = "unsafe path (empty, absolute, '..', ':', control character or too long)";
    return false;
  }
  if (IsInUpdaterFolder(path8)) {
    why = "inside UpdateTemp, the updater's own folder, which no release may write or delete";
    return false;
  }
  return IsServable(path8, why) && IsIniKey(path8, why);
}

bool ToReleaseFileName(const std::string& utf8, std::string& name8, std::string& why) {
  if (utf8.find_first_of("/\\") != std::string::npos) {
    why = "must be a bare file name without folder";
    return false;
  }
  return ToReleasePath(utf8, name8, why);
}

std::string ServerPath(const std::string& root, const std::string& path8) {
  std::string native = root;
  if (!native.empty() && native.back() != '/') native += '/';
  return native + platform::ReplaceSingleByte(path8, '\\', '/');
}

}  // namespace kestrel::publish
