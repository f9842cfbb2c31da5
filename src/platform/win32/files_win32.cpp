// Win32 implementation of the file and path service, over the W functions.
//
// The native narrow form is UTF-8 with backslashes (what MinGW's
// std::filesystem takes and gives); '/' from the native side becomes a
// backslash, since the system's own form knows only backslashes.
// POSIX permission bits map onto the read-only attribute: a file without
// any write bit is read-only, and a read-only file reports 0444.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

using win32::IntToHandle;
using win32::WidePath;

namespace {

DWORD Attributes(std::string_view path8) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide.c_str());
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
         path[path.size() - 2] != L':') {
    path.pop_back();
  }
  return path;
}

// Children first; a reparse point (a link or junction) is removed itself,
// never entered. Read-only files go too, as a shell delete removes them.
void RemoveTreeWide(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + L"\\" + name;
      DWORD attributes = entry.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(child.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTreeWide(child);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

// `dir` without a trailing separator; `prefix8` is the same folder
// relative to the listed one, in the 8-bit form.
bool ListUnderWide(const std::wstring& dir, const std::string& prefix8,
                   std::vector<std::string>& out) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string name8;
    if (!win32::WideToCp936(name, name8)) {
      ok = false;
      continue;
    }
    const DWORD attributes = entry.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ok = ListUnderWide(dir + L"\\" + name, prefix8 + name8 + "\\", out) && ok;
    } else {
      out.push_back(prefix8 + name8);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return ok;
}

}  // namespace

bool ToNativePath(std::string_view path8, std::string& native) {
  return Cp936ToUtf8(path8, native);
}

bool FromNativePath(std::string_view native, std::string& path8) {
  std::string slashed(native);
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  return Utf8ToCp936(slashed, path8);
}

// A drive letter is ASCII, so its colon is never a trail byte.
bool IsAbsolutePath(std::string_view path8) {
  if (!path8.empty() && path8[0] == '\\') return true;
  unsigned char drive = path8.size() >= 3 ? static_cast<unsigned char>(path8[0] | 0x20) : 0;
  return drive >= 'a' && drive <= 'z' && path8[1] == ':' && path8[2] == '\\';
}

std::string ExecutableDir() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      path.erase(path.rfind(L'\\') + 1);
      std::string path8;
      return win32::WideToCp936(path, path8) ? path8 : std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool FileExists(std::string_view path8) {
  DWORD a = Attributes(path8);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(std::string_view path8) {
  DWORD a = Attributes(path8);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(std::string_view path8) { return Attributes(path8) != INVALID_FILE_ATTRIBUTES; }

bool ForceDirectories(std::string_view path8) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return false;
  wide = WithoutTrailingSeparators(wide);
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Every prefix that ends before a separator, skipping the drive ("C:")
  // and the server and share of a UNC name, which cannot be created.
  size_t start = wide.rfind(L"\\\\", 0) == 0 ? wide.find(L'\\', wide.find(L'\\', 2) + 1) : 0;
  for (size_t pos = start == std::wstring::npos ? wide.size() : start + 1; pos <= wide.size();
       ++pos) {
    if (pos != wide.size() && wide[pos] != L'\\' && wide[pos] != L'/') continue;
    std::wstring part = wide.substr(0, pos);
    if (part.empty() || part.back() == L':') continue;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  a = GetFileAttributesW(wide.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(std::string_view path8) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return false;
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return DeleteFileW(wide.c_str()) != 0;
}

bool ListFilesUnder(std::string_view folder8, std::vector<std::string>& relative8) {
  std::wstring wide;
  if (!WidePath(folder8, wide)) return false;
  return ListUnderWide(WithoutTrailingSeparators(wide), "", relative8);
}

bool RemoveTree(std::string_view path8) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return false;
  wide = WithoutTrailingSeparators(wide);
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;
  if (a & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide.c_str()) != 0;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(wide.c_str()) != 0;
  RemoveTreeWide(wide);
  return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Content only, like the POSIX copy: an existing target keeps its own
// attributes, a new one gets the default ones.
bool CopyRegularFile(std::string_view src8, std::string_view dst8) {
  std::wstring from, to;
  if (!WidePath(src8, from) || !WidePath(dst8, to)) return false;
  DWORD a = GetFileAttributesW(from.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  File in, out;
  if (!in.Open(src8, File::Mode::kRead) || !out.Open(dst8, File::Mode::kCreateAlways)) return false;
  static thread_local char buffer[1 << 16];
  for (;;) {
    int64_t n = in.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (!out.Write(buffer, static_cast<size_t>(n))) return false;
  }
  return true;
}

bool RenameFile(std::string_view src8, std::string_view dst8) {
  std::wstring from, to;
  return WidePath(src8, from) && WidePath(dst8, to) &&
         MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool HardLinkFile(std::string_view existing8, std::string_view link8) {
  std::wstring from, to;
  return WidePath(existing8, from) && WidePath(link8, to) &&
         CreateHardLinkW(to.c_str(), from.c_str(), nullptr) != 0;
}

bool GetFileMode(std::string_view path8, uint32_t& mode) {
  DWORD a = Attributes(path8);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (a & FILE_ATTRIBUTE_DIRECTORY) mode |= 0111;
  return true;
}

bool SetFileMode(std::string_view path8, uint32_t mode) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return false;
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted =
      (mode & 0222) ? (a & ~DWORD{FILE_ATTRIBUTE_READONLY}) : (a | FILE_ATTRIBUTE_READONLY);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return wanted == a || SetFileAttributesW(wide.c_str(), wanted) != 0;
}

int64_t FreeSpace(std::string_view path8) {
  std::wstring wide;
  if (!WidePath(path8, wide)) return -1;
  // The call wants a folder: for a file, ask about the folder holding it.
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    size_t cut = wide.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return -1;
    wide.erase(cut + 1);
  }
  ULARGE_INTEGER free_to_caller;
  if (!GetDiskFreeSpaceExW(wide.c_str(), &free_to_caller, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(free_to_caller.QuadPart);
}

File::~File() { Close(); }

// Others may read, and rename or delete, a file while we hold it (the
// sharing the POSIX side has by nature); a reader lets writers in too.
bool File::Open(std::string_view path8, Mode mode) {
  Close();
  std::wstring wide;
  if (!WidePath(path8, wide)) return false;
  const bool read = mode == Mode::kRead;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  const DWORD access = read                    ? GENERIC_READ
                       : mode == Mode::kAppend ? (FILE_APPEND_DATA | SYNCHRONIZE)
                                               : GENERIC_WRITE;
  const DWORD create = mode == Mode::kCreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, create, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  fd_ = win32::HandleToInt(h);
  return true;
}

int64_t File::Read(void* buffer, size_t count) {
  DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ReadFile(IntToHandle(fd_), buffer, want, &got, nullptr)) return -1;
  return got;
}

bool File::Write(const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD done = 0;
    if (!WriteFile(IntToHandle(fd_), p, chunk, &done, nullptr) || done == 0) return false;
    p += done;
    count -= done;
  }
  return true;
}

bool File::Flush() { return fd_ >= 0 && FlushFileBuffers(IntToHandle(fd_)) != 0; }

int64_t File::Size() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(IntToHandle(fd_), &size)) return -1;
  return size.QuadPart;
}

void File::Close() {
  if (fd_ >= 0) CloseHandle(IntToHandle(fd_));
  fd_ = -1;
}

}  // namespace kestrel::platform
