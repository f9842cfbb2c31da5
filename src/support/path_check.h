// Checks on relative paths that come from outside (a release description):
// joined to a folder by plain concatenation, they must stay inside it.
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace kestrel {

// True when `relative` (8-bit, backslash-separated, code page 936) names
// something strictly inside the folder it will be joined to: not empty, no
// leading '\' or '/', no drive letter or other ':', no "." or ".." component,
// no empty component (so no trailing separator), no NUL or control byte, no
// '/' (the only separator is '\'), valid code page 936, and at most
// `max_length` bytes.
bool IsSafeRelativePath(std::string_view relative, size_t max_length = 259);

// True when `name` is a bare file name: a safe relative path with no
// separator at all.
bool IsSafeFileName(std::string_view name, size_t max_length = 259);

}  // namespace kestrel

namespace kestrel {

// True when a relative path names the updater's own temporary folder
// "UpdateTemp" or anything in it, letter case ignored: the release lists,
// stages and backups live there, and no release may write or delete them.
bool IsInUpdaterFolder(std::string_view relative);

}  // namespace kestrel
