// POSIX lock file: flock on an open file description, so that a second
// open of the same file (even in this process) is refused too.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/lock_file.h"

namespace kestrel::platform {

LockFile::~LockFile() { Release(); }

bool LockFile::TryAcquire(std::string_view path8) {
  if (fd_ >= 0) return true;
  std::string native;
  if (!ToNativePath(path8, native)) return false;
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void LockFile::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
  fd_ = -1;
}

}  // namespace kestrel::platform
