// POSIX implementation of the file and path service.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"

namespace kestrel::platform {

namespace {

// An empty path counts as a failure even though it converts, so on true `native` has at least one
// character and callers may use back() on it.
bool Native(std::string_view path8, std::string& native) {
  return ToNativePath(path8, native) && !native.empty();
}

// Uses stat, so a link is judged by what it points to, and a dangling link is neither file nor
// folder.
bool StatIs(std::string_view path8, mode_t type) {
  std::string native;
  struct stat st;
  return Native(path8, native) && stat(native.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// A nonzero return ends the nftw walk, so the first entry that can't be removed stops the rest.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : -1;
}

bool CopyContent(int in, int out) {
  for (;;) {
    // Null offsets make the kernel advance both descriptors' own positions. The buffer loop below
    // relies on this: it carries on after the last byte copied here instead of starting over.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;  // not supported here: copy through a buffer from where we are
  }
  // Static keeps 64 KiB off the stack, and thread_local lets copies run in several threads at
  // once.
  static thread_local char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A write may take less than asked: if 65536 bytes were read and 40000 written, the next round
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// `native` ends in '/'; `prefix8` is the same folder relative to the
// listed one, in the 8-bit form.
bool ListUnder(const std::string& native, const std::string& prefix8,
               std::vector<std::string>& out) {
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string name8;
    struct stat st;
    // lstat makes a link to a folder an ordinary entry that is listed but not entered, so a link
    // cycle can't trap the recursion.
    if (!Utf8ToCp936(name, name8) || lstat((native + name).c_str(), &st) != 0) {
      // One bad entry makes the final result false, but the rest is still listed.
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The recursive call stands before `&& ok` so that it runs even after an earlier failure.
      // For b/c under the listed folder, the prefix becomes "b\" and the entry "b\c"; a folder
      // itself adds no entry.
      ok = ListUnder(native + name + "/", prefix8 + name8 + "\\", out) && ok;
    } else {
      out.push_back(prefix8 + name8);
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

// Code page first, separators second: after conversion every 0x5C byte is a
// real backslash, never the trail byte of a GBK character.
bool ToNativePath(std::string_view path8, std::string& native) {
  if (!Cp936ToUtf8(path8, native)) return false;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return true;
}

bool FromNativePath(std::string_view native, std::string& path8) {
  // Separators are changed while the text is still UTF-8, where a '/' byte is always a real slash.
  std::string slashed(native);
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  return Utf8ToCp936(slashed, path8);
}

bool IsAbsolutePath(std::string_view path8) { return !path8.empty() && path8[0] == '\\'; }

std::string ExecutableDir() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  // readlink writes no terminating zero, so the length must come from n.
  std::string native(buffer, static_cast<size_t>(n));
  // Keeps the last slash: in "/opt/app/run" it is at 8, so erasing from 9 leaves "/opt/app/".
  native.erase(native.rfind('/') + 1);
  std::string path8;
  if (!FromNativePath(native, path8)) return std::string();
  return path8;
}

bool FileExists(std::string_view path8) { return StatIs(path8, S_IFREG); }
bool DirectoryExists(std::string_view path8) { return StatIs(path8, S_IFDIR); }

// Uses lstat, so a dangling link exists here although FileExists and DirectoryExists both deny it.
bool PathExists(std::string_view path8) {
  std::string native;
  struct stat st;
  return Native(path8, native) && lstat(native.c_str(), &st) == 0;
}

bool ForceDirectories(std::string_view path8) {
  std::string native;
  if (!Native(path8, native)) return false;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  if (stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates each ancestor in turn, starting at 1 to skip the root slash: "/a/b" gives "/a" at pos
  // 2 and "/a/b" at pos 4.
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != '/') continue;
    std::string part = native.substr(0, pos);
    // EEXIST is normal for ancestors and for a folder another process has just made. If the last
    // name turns out not to be a folder, the closing stat catches it.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a link itself, even one that points to a folder. A missing file gives false, unlike
// RemoveTree.
bool RemoveFile(std::string_view path8) {
  std::string native;
  struct stat st;
  if (!Native(path8, native) || lstat(native.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  return unlink(native.c_str()) == 0;
}

// Appends to `relative8` without clearing it; after false it may hold a partial list.
bool ListFilesUnder(std::string_view folder8, std::vector<std::string>& relative8) {
  std::string native;
  if (!Native(folder8, native)) return false;
  if (native.back() != '/') native += '/';
  return ListUnder(native, "", relative8);
}

bool RemoveTree(std::string_view path8) {
  std::string native;
  if (!Native(path8, native)) return false;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  // Already gone counts as success. Trailing slashes were stripped first because "link/" would
  // make lstat follow the link.
  if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(native.c_str()) == 0;
  // FTW_PHYS: links are removed, never followed; FTW_DEPTH: children first.
  nftw(native.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  // The walk's own result is ignored; what counts is whether the top path can still be found.
  return lstat(native.c_str(), &st) != 0;
}

// Copies inside the kernel (copy_file_range) where the file systems allow
// it, and through a buffer otherwise.
bool CopyRegularFile(std::string_view src8, std::string_view dst8) {
  std::string from, to;
  if (!Native(src8, from) || !Native(dst8, to)) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  int out = -1;
  // The destination is opened, and so truncated, only once the source is known to be a regular
  // file.
  if (fstat(in, &st) == 0 && S_ISREG(st.st_mode))
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0 && CopyContent(in, out);
  // Some file systems report a failed write only at close, so its result counts too.
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

// rename replaces an existing destination file in one step, and fails when the two paths are on
// different file systems.
bool RenameFile(std::string_view src8, std::string_view dst8) {
  std::string from, to;
  return Native(src8, from) && Native(dst8, to) && rename(from.c_str(), to.c_str()) == 0;
}

bool HardLinkFile(std::string_view existing8, std::string_view link8) {
  std::string from, to;
  return Native(existing8, from) && Native(link8, to) && link(from.c_str(), to.c_str()) == 0;
}

bool GetFileMode(std::string_view path8, uint32_t& mode) {
  std::string native;
  struct stat st;
  if (!Native(path8, native) || stat(native.c_str(), &st) != 0) return false;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes 0755.
  mode = st.st_mode & 07777;
  return true;
}

bool SetFileMode(std::string_view path8, uint32_t mode) {
  std::string native;
  return Native(path8, native) && chmod(native.c_str(), mode) == 0;
}

int64_t FreeSpace(std::string_view path8) {
  std::string native;
  struct statvfs vfs;
  if (!Native(path8, native) || statvfs(native.c_str(), &vfs) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t FileSize(std::string_view path8) {
  std::string native;
  struct stat st;
  if (!Native(path8, native) || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {

// fsync through a descriptor opened read-only: enough for data and
// metadata on Linux, for files and folders alike.
bool SyncPath(std::string_view path8, int flags) {
  std::string native;
  if (!Native(path8, native)) return false;
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// O_NOFOLLOW makes a link as the last component fail, and O_DIRECTORY below refuses anything but a
// folder.
bool FlushFile(std::string_view path8) { return SyncPath(path8, O_NOFOLLOW); }
bool FlushDirectory(std::string_view path8) { return SyncPath(path8, O_DIRECTORY); }

bool FlushFileSystem(std::string_view path8) {
  std::string native;
  if (!Native(path8, native)) return false;
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Flushes the whole file system that holds the path, not just this entry.
  bool ok = syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

namespace {

bool Resolved(const std::string& native, std::string& resolved) {
  char* real = realpath(native.c_str(), nullptr);
  if (real == nullptr) return false;
  resolved = real;
  free(real);
  // The closing slash makes the prefix test in PathIsInside match whole names only: "/a/bc/"
  // doesn't start with "/a/b/".
  if (resolved.back() != '/') resolved += '/';
  return true;
}

}  // namespace

// Only the parent of `path8` is resolved, so the file itself need not exist, and a link in the
// last place is not followed. Both folders must exist, and a path without any separator gives
// false.
bool PathIsInside(std::string_view path8, std::string_view folder8) {
  std::string file, folder, file_dir, resolved_folder;
  if (!Native(path8, file) || !Native(folder8, folder)) return false;
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return false;
  return Resolved(file.substr(0, slash + 1), file_dir) && Resolved(folder, resolved_folder) &&
         file_dir.compare(0, resolved_folder.size(), resolved_folder) == 0;
}

bool RemoveEmptyDirectory(std::string_view path8) {
  std::string native;
  return Native(path8, native) && rmdir(native.c_str()) == 0;
}

bool GetFileOwner(std::string_view path8, FileOwner& owner) {
  std::string native;
  struct stat st;
  if (!Native(path8, native) || lstat(native.c_str(), &st) != 0) return false;
  owner = FileOwner{true, st.st_uid, st.st_gid};
  return true;
}

bool SetFileOwner(std::string_view path8, const FileOwner& owner) {
  // An unknown owner is a successful no-op, so callers can pass on a FileOwner that was never
  // filled.
  if (!owner.known) return true;
  std::string native;
  return Native(path8, native) && lchown(native.c_str(), owner.user, owner.group) == 0;
}

bool MayChangeOwners() { return geteuid() == 0; }

std::string LastErrorText() {
  // Saved first, because the calls below may change errno.
  const int error = errno;
  if (error == 0) return std::string();
  char buffer[256];
  // This is the GNU strerror_r, which returns the text and may leave `buffer` unused.
  std::string utf8 = strerror_r(error, buffer, sizeof buffer);
  std::string text8;
  return Utf8ToCp936(utf8, text8) ? text8 : std::string("error ") + std::to_string(error);
}

bool LastErrorWasDiskFull() { return errno == ENOSPC || errno == EDQUOT; }

void SetLastErrorToIoError() { errno = EIO; }

File::~File() { Close(); }

bool File::Open(std::string_view path8, Mode mode) {
  Close();
  std::string native;
  if (!Native(path8, native)) return false;
  // kAppend lacks O_CREAT, so it fails on a missing file; the last case creates the file or
  // empties an existing one.
  int flags = mode == Mode::kRead     ? O_RDONLY
              : mode == Mode::kAppend ? (O_WRONLY | O_APPEND)
                                      : (O_WRONLY | O_CREAT | O_TRUNC);
  fd_ = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  struct stat st;
  // open with O_RDONLY succeeds on a folder, so folders are turned away here.
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    Close();
    return false;
  }
  return true;
}

// May return fewer bytes than asked; 0 means end of file (or a zero count) and -1 an error.
int64_t File::Read(void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// Loops until everything is written; after false, part of the data may already be in the file.
bool File::Write(const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool File::Flush() {
  for (;;) {
    if (::fsync(fd_) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a repeated Close harmless, which Open and the destructor rely on.
  fd_ = -1;
}

}  // namespace kestrel::platform
