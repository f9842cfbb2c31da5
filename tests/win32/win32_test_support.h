// Shared pieces of the Win32 tests: names in code page 936 whose trail
// byte is a backslash, and the helper program copied under a name.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files.h"

namespace kestrel::testing {

// "乗" (0x81 0x5C) and "嘰" (0x87 0x5C): GBK characters whose trail byte
// is '\'; "数据" (0xCA 0xFD 0xBE 0xDD) for plain double-byte text.
inline const std::string kJou = "\x81\x5C";
inline const std::string kKi = "\x87\x5C";
inline const std::string kShuju = "\xCA\xFD\xBE\xDD";

inline std::wstring Wide(const std::string& path8) {
  int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, path8.data(),
                              static_cast<int>(path8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, path8.data(), static_cast<int>(path8.size()),
                      out.data(), n);
  return out;
}

// Copies the helper program (tests/win32/helper), built beside the tests,
// to `path8`.
inline bool CopyWin32Helper(const std::string& path8) {
  return platform::CopyRegularFile(platform::ExecutableDir() + "kestrel_win32_helper.exe", path8);
}

// Waits up to timeout_ms for `path8` to exist.
inline bool WaitForPath(const std::string& path8, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (platform::PathExists(path8)) return true;
    Sleep(20);
  }
  return platform::PathExists(path8);
}

}  // namespace kestrel::testing
