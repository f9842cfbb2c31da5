// Files and paths at the OS boundary.
//
// Every path argument is the system's 8-bit form: code page 936 bytes with
// backslashes between folders. The functions turn it into the native form
// (UTF-8 with '/') before calling the OS: convert the code page first, then
// map separators, so a GBK trail byte 0x5C is never taken for a separator.
// No function throws; failures are results.
// Thread-safety: all functions may be called from any thread; a File object
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

bool ToNativePath(std::string_view path8, std::string& native);
bool FromNativePath(std::string_view native, std::string& path8);

// Folder of the running executable, 8-bit form, ending in a backslash;
// "" when it cannot be read or its path does not convert to code page 936.
// Callers refuse to run then: every path would be relative, and the run
// would work on the current folder.
std::string ExecutableDir();

// True for a path that does not lie under the current folder: a leading
// backslash (the root, on POSIX), and on Windows also a drive ("C:\\") or
// a UNC name ("\\\\server\\share").
bool IsAbsolutePath(std::string_view path8);

// Everything up to and including the last backslash ("" when none).
std::string ExtractFilePath(std::string_view path8);

bool FileExists(std::string_view path8);       // a regular file, not a folder
bool DirectoryExists(std::string_view path8);  // a folder
bool PathExists(std::string_view path8);       // anything, links not followed
// Creates the folder and every missing parent. True when it exists after.
bool ForceDirectories(std::string_view path8);
bool RemoveFile(std::string_view path8);  // files only
// Removes a file or a whole folder tree; true when nothing is left.
bool RemoveTree(std::string_view path8);
// Copies src over dst (replacing it); false on any failure.
bool CopyRegularFile(std::string_view src8, std::string_view dst8);
bool RenameFile(std::string_view src8, std::string_view dst8);
// A second name for an existing file (a hard link); false where the file
// system cannot give one (another device, no link support).
bool HardLinkFile(std::string_view existing8, std::string_view link8);
// Sets the permission bits (POSIX mode); false on failure or where the
// platform has none.
bool GetFileMode(std::string_view path8, uint32_t& mode);
bool SetFileMode(std::string_view path8, uint32_t mode);
// Owner-only folders and files, for what nobody else may read or replace
// (the temporary and staging folders, secret keys). Only the last component
// of the path is checked: the folders above it are the installation's.
//
// Makes `path8` a folder that only the current user can use: creates it
// (missing parents with ordinary permissions, the folder itself owner-only,
// 0700 on POSIX), or tightens an existing folder of the current user to
// owner-only, its contents untouched. False, changing nothing, when the
// path is a symbolic link, not a folder, or owned by another user.
bool CreatePrivateDirectory(std::string_view path8);
// True when `path8` is a folder (not a link to one) owned by the current
// user that nobody else can read, write or enter.
bool IsPrivateDirectory(std::string_view path8);
// Creates a new file, readable and writable by the current user only
// (0600), holding `content`. False when anything exists at the path (a link
// included) or the content cannot be written (the file is then removed).
bool CreatePrivateFile(std::string_view path8, std::string_view content);
// Free bytes on the file system holding `path8`; -1 when unknown.
int64_t FreeSpace(std::string_view path8);
// Size of a regular file in bytes; -1 when it is not one or unreadable.
int64_t FileSize(std::string_view path8);

// Durability. What these return true for survives a power cut, as far as
// the storage keeps its promises. FlushFile: the file's data and its
// metadata (open, flush, close). FlushDirectory: the folder's own entries
// (names created, renamed or removed in it), not the files' data.
// FlushFileSystem: everything written so far on the file system that holds
// `path8`, in one call; false where the platform offers no such call (or
// only to administrators), and callers then flush each file and folder.
bool FlushFile(std::string_view path8);
bool FlushDirectory(std::string_view path8);
bool FlushFileSystem(std::string_view path8);
// True when the file `path8` lies inside the folder `folder8`, at any
// depth, as the file system resolves both (links followed; letter case
// ignored where the file system ignores it). False when either cannot be
// resolved. The file itself need not exist any more; its folder must.
bool PathIsInside(std::string_view path8, std::string_view folder8);
// Removes a folder only when it is empty.
bool RemoveEmptyDirectory(std::string_view path8);
// Every entry under the folder `folder8` (ending in a backslash) that is
// not a folder, at any depth, as paths relative to it: files, and links
// (never followed). False when some folder cannot be read or a name does
// not convert to the 8-bit form; what was found is listed all the same.
bool ListFilesUnder(std::string_view folder8, std::vector<std::string>& relative8);

// Owners (POSIX user and group ids). Where the platform has no such owner,
// GetFileOwner gives `known` false and SetFileOwner does nothing and
// returns true. SetFileOwner with an unknown owner does nothing.
struct FileOwner {
  bool known = false;
  uint32_t user = 0;
  uint32_t group = 0;
};
bool GetFileOwner(std::string_view path8, FileOwner& owner);
bool SetFileOwner(std::string_view path8, const FileOwner& owner);
// True when the process may give files to other users (root on POSIX).
bool MayChangeOwners();

// The OS's own text for the last failure of a call of this thread (errno,
// GetLastError), in the system's 8-bit form; "" when there was none.
std::string LastErrorText();
// True when the last failure of this thread was a full disk or quota.
bool LastErrorWasDiskFull();
// Makes the OS's input/output error this thread's last error, as a failing
// device would leave it: a simulated failure then reads like a real one.
void SetLastErrorToIoError();

class File {
 public:
  enum class Mode { kRead, kCreateAlways, kAppend };
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // kRead: existing file for reading. kCreateAlways: created or truncated
  // to empty, for writing. kAppend: an existing file, every write added at
  // its end.
  bool Open(std::string_view path8, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes read (0 at end), or -1 on error.
  int64_t Read(void* buffer, size_t count);
  // Writes everything; false on error.
  bool Write(const void* data, size_t count);
  // Waits until what was written is on stable storage; false on error.
  bool Flush();
  int64_t Size() const;  // -1 on error
  void Close();

 private:
  int fd_ = -1;
};

// Whole-file helpers for small files (descriptions, settings, tests).
bool ReadWholeFile(std::string_view path8, std::string& content);
bool WriteWholeFile(std::string_view path8, std::string_view content);

}  // namespace kestrel::platform
