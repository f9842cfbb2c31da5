// Win32 implementation of the durability, owner and error parts of the
// file service. Windows has no POSIX owners: GetFileOwner reports none and
// SetFileOwner changes nothing. A folder's entries are flushed with the
// folder opened for backup semantics; flushing a whole volume needs
// administrator rights, so FlushFileSystem says no and callers flush
// file by file.
#include <windows.h>

#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

using win32::WidePath;

namespace {

bool FlushWide(const std::wstring& wide, DWORD flags) {
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
}

// The full path of an existing file or folder, links resolved, in
// upper case: NTFS names compare without regard to letter case.
bool FinalPath(const std::wstring& wide, std::wstring& out) {
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= 32768) return false;
  out.assign(buffer, n);
  CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  if (out.back() != L'\\') out += L'\\';
  return true;
}

}  // namespace

int64_t FileSize(std::string_view path8) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!WidePath(path8, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FlushFile(std::string_view path8) {
  std::wstring wide;
  return WidePath(path8, wide) && FlushWide(wide, FILE_ATTRIBUTE_NORMAL);
}

bool FlushDirectory(std::string_view path8) {
  std::wstring wide;
  return WidePath(path8, wide) && FlushWide(wide, FILE_FLAG_BACKUP_SEMANTICS);
}

bool FlushFileSystem(std::string_view /*path8*/) { return false; }

bool PathIsInside(std::string_view path8, std::string_view folder8) {
  std::wstring file, folder, file_dir, resolved_folder;
  if (!WidePath(path8, file) || !WidePath(folder8, folder)) return false;
  const size_t slash = file.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  return FinalPath(file.substr(0, slash + 1), file_dir) && FinalPath(folder, resolved_folder) &&
         file_dir.compare(0, resolved_folder.size(), resolved_folder) == 0;
}

bool RemoveEmptyDirectory(std::string_view path8) {
  std::wstring wide;
  return WidePath(path8, wide) && RemoveDirectoryW(wide.c_str()) != 0;
}

bool GetFileOwner(std::string_view path8, FileOwner& owner) {
  owner = FileOwner();
  return PathExists(path8);
}

bool SetFileOwner(std::string_view /*path8*/, const FileOwner& /*owner*/) { return true; }

bool MayChangeOwners() { return false; }

std::string LastErrorText() {
  const DWORD error = GetLastError();
  if (error == 0) return std::string();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.'))
    wide.pop_back();
  std::string text8;
  return win32::WideToCp936(wide, text8) ? text8 : "error " + std::to_string(error);
}

bool LastErrorWasDiskFull() {
  const DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

void SetLastErrorToIoError() { SetLastError(ERROR_IO_DEVICE); }

}  // namespace kestrel::platform
