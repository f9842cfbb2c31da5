// UTF-16 at the Win32 boundary. Every path and name inside the system is
// code page 936 bytes; the Win32 layer turns them into UTF-16 with the
// code page named explicitly (never the process's ANSI code page, which
// differs on a system not set up for Chinese) and calls the W functions
// only. Text that does not convert fails the operation.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kestrel::platform::win32 {

inline constexpr UINT kCodePage936 = 936;

// Strict conversions: false on bytes or characters the other side cannot
// hold (no replacement characters, no best-fit guesses).
bool MultiByteToWide(UINT code_page, std::string_view in, std::wstring& out);
bool WideToMultiByte(UINT code_page, std::wstring_view in, std::string& out);

inline bool Cp936ToWide(std::string_view in, std::wstring& out) {
  return MultiByteToWide(kCodePage936, in, out);
}
inline bool WideToCp936(std::wstring_view in, std::string& out) {
  return WideToMultiByte(kCodePage936, in, out);
}

// A path for the W functions: code page 936 converted, '/' kept as the
// OS takes it. False for an empty or unconvertible path.
bool WidePath(std::string_view path8, std::wstring& wide);

// A kernel handle held in an int field of a portable class: the system
// guarantees that handle values fit 32 bits (HandleToLong/LongToHandle),
// and INVALID_HANDLE_VALUE becomes -1.
inline int HandleToInt(HANDLE h) { return static_cast<int>(HandleToLong(h)); }
inline HANDLE IntToHandle(int value) { return LongToHandle(value); }

}  // namespace kestrel::platform::win32
