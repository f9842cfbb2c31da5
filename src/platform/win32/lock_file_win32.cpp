// Win32 lock file: the file opened with no sharing at all, so that any
// second open (another process or this one) fails; the handle closes, and
// the lock goes, when the process ends in any way.
#include <windows.h>

#include <string>

#include "platform/lock_file.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

LockFile::~LockFile() { Release(); }

bool LockFile::TryAcquire(std::string_view path8) {
  if (fd_ >= 0) return true;
  std::wstring wide;
  if (!win32::WidePath(path8, wide)) return false;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  fd_ = win32::HandleToInt(h);
  return true;
}

void LockFile::Release() {
  if (fd_ >= 0) CloseHandle(win32::IntToHandle(fd_));
  fd_ = -1;
}

}  // namespace kestrel::platform
