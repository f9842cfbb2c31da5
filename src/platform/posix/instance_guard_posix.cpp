// Named shared buffers as files in a private per-user folder, held with
// flock and mapped with mmap. Every holder keeps a shared lock on the
// buffer's file; a process that can take the exclusive lock is alone, so
// the buffer counts as new. The kernel drops a dead process's locks, which
// gives the "gone with its last holder" rule also after a crash. A second
// lock file serialises opening and closing, so that "am I alone" and the
// change of lock that follows are one step for everyone.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/instance_guard.h"

namespace kestrel::platform {

struct NamedMapping {
  int fd = -1;
  std::string path;
  std::string lock_path;
};

namespace {

// A folder only we can write to: anything else could let another user
// plant or remove our buffer.
bool PrivateFolder(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string RuntimeFolder() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && PrivateFolder(xdg)) return xdg;
  std::string dir = "/tmp/kestrel-" + std::to_string(geteuid());
  mkdir(dir.c_str(), 0700);
  return PrivateFolder(dir) ? dir : std::string();
}

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int OpenOwnFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Holds the folder-wide lock for one open or close.
class SerialLock {
 public:
  explicit SerialLock(const std::string& path) : fd_(OpenOwnFile(path)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~SerialLock() {
    if (fd_ >= 0) close(fd_);
  }
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

MappingHandle CreateNamedMapping(const char* name, uint64_t size, uint32_t protection,
                                 uint32_t& last_error) {
  (void)protection;  // the buffer is always shared read/write among holders
  std::string dir = RuntimeFolder();
  if (name == nullptr || !ValidName(name) || dir.empty()) {
    last_error = EINVAL;
    return nullptr;
  }
  auto* m = new NamedMapping;
  m->path = dir + "/" + name;
  m->lock_path = m->path + ".lock";
  SerialLock serial(m->lock_path);
  m->fd = serial.Held() ? OpenOwnFile(m->path) : -1;
  if (m->fd < 0) {
    last_error = errno ? static_cast<uint32_t>(errno) : EIO;
    delete m;
    return nullptr;
  }
  if (flock(m->fd, LOCK_EX | LOCK_NB) == 0) {
    // Alone: whatever a dead holder left is not ours to see.
    last_error = 0;
    if (ftruncate(m->fd, 0) != 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0) {
      last_error = static_cast<uint32_t>(errno);
    }
  } else {
    last_error = kErrorAlreadyExists;
  }
  if (flock(m->fd, LOCK_SH) != 0 && last_error == 0) last_error = static_cast<uint32_t>(errno);
  if (last_error != 0 && last_error != kErrorAlreadyExists) {
    close(m->fd);
    delete m;
    return nullptr;
  }
  return m;
}

bool CloseNamedMapping(MappingHandle handle) {
  if (handle == nullptr) return false;
  {
    SerialLock serial(handle->lock_path);
    // The last holder removes the file; a failed try drops our lock, which
    // closing does anyway.
    if (serial.Held() && flock(handle->fd, LOCK_EX | LOCK_NB) == 0) unlink(handle->path.c_str());
    close(handle->fd);
  }
  delete handle;
  return true;
}

void* MapNamedMapping(MappingHandle handle, uint64_t offset, uint32_t count, uint32_t access,
                      size_t& length) {
  length = 0;
  if (handle == nullptr) return nullptr;
  struct stat st;
  if (fstat(handle->fd, &st) != 0) return nullptr;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset > size || (count == 0 && offset == size)) return nullptr;
  uint64_t want = count != 0 ? count : size - offset;
  int prot = (access & kFileMapWrite) ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* address = mmap(nullptr, static_cast<size_t>(want), prot, MAP_SHARED, handle->fd,
                       static_cast<off_t>(offset));
  if (address == MAP_FAILED) return nullptr;
  length = static_cast<size_t>(want);
  return address;
}

bool UnmapNamedMapping(void* address, size_t length) {
  return address != nullptr && munmap(address, length) == 0;
}

}  // namespace kestrel::platform
