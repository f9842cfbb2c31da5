// POSIX implementation of the owner-only folders and files.
//
// Checks run on a descriptor opened with O_NOFOLLOW, not on the name, so a
// link swapped in between a check and a change is never followed.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"

namespace kestrel::platform {

namespace {

constexpr mode_t kOwnerOnlyDir = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;

// Native form without trailing slashes: "dir/" would make lstat and
// O_NOFOLLOW follow a link named dir.
bool NativeNoTrailingSlash(std::string_view path8, std::string& native) {
  if (!ToNativePath(path8, native)) return false;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return !native.empty();
}

bool CreateParents(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  for (size_t pos = 1; pos <= slash; ++pos) {
    if (pos != slash && native[pos] != '/') continue;
    std::string part = native.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool IsOwnedPrivate(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool CreatePrivateDirectory(std::string_view path8) {
  std::string native;
  if (!NativeNoTrailingSlash(path8, native) || !CreateParents(native)) return false;
  if (mkdir(native.c_str(), kOwnerOnlyDir) != 0 && errno != EEXIST) return false;
  int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // a link (ELOOP) or not a folder (ENOTDIR)
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  // An older folder may be open to others, and a umask may strip the
  // owner's own bits: set exactly 0700, through the descriptor just checked.
  if (ok && (st.st_mode & 07777) != kOwnerOnlyDir) ok = fchmod(fd, kOwnerOnlyDir) == 0;
  close(fd);
  return ok;
}

bool IsPrivateDirectory(std::string_view path8) {
  std::string native;
  struct stat st;
  return NativeNoTrailingSlash(path8, native) && lstat(native.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && IsOwnedPrivate(st);
}

bool CreatePrivateFile(std::string_view path8, std::string_view content) {
  std::string native;
  if (!ToNativePath(path8, native) || native.empty()) return false;
  int fd =
      open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile);
  if (fd < 0) return false;
  bool ok = fchmod(fd, kOwnerOnlyFile) == 0;
  const char* p = content.data();
  size_t left = content.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(native.c_str());
  return ok;
}

}  // namespace kestrel::platform
