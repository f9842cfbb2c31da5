#include "platform/win32/wide_text.h"

#include <limits>

namespace kestrel::platform::win32 {

bool MultiByteToWide(UINT code_page, std::string_view in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  if (in.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  const int size = static_cast<int>(in.size());
  int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), n) == n;
}

// UTF-8 refuses lone surrogates (WC_ERR_INVALID_CHARS); other code pages
// report a character they cannot hold through the default-character flag,
// and best-fit mapping is switched off so nothing is silently changed.
bool WideToMultiByte(UINT code_page, std::wstring_view in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  if (in.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  const int size = static_cast<int>(in.size());
  const bool utf8 = code_page == CP_UTF8;
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = utf8 ? nullptr : &used_default;
  int n = WideCharToMultiByte(code_page, flags, in.data(), size, nullptr, 0, nullptr, used);
  if (n <= 0 || used_default) return false;
  out.resize(static_cast<size_t>(n));
  n = WideCharToMultiByte(code_page, flags, in.data(), size, out.data(), n, nullptr, used);
  return n == static_cast<int>(out.size()) && !used_default;
}

bool WidePath(std::string_view path8, std::wstring& wide) {
  return !path8.empty() && Cp936ToWide(path8, wide) && !wide.empty();
}

}  // namespace kestrel::platform::win32
