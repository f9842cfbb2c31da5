// Code page 936 and UTF-8 through UTF-16 with the Win32 conversions.
#include "platform/codepage.h"
#include "platform/win32/wide_text.h"

namespace kestrel::platform {

bool Cp936ToUtf8(std::string_view in, std::string& out) {
  std::wstring wide;
  return win32::Cp936ToWide(in, wide) && win32::WideToMultiByte(CP_UTF8, wide, out);
}

bool Utf8ToCp936(std::string_view in, std::string& out) {
  std::wstring wide;
  return win32::MultiByteToWide(CP_UTF8, in, wide) && win32::WideToCp936(wide, out);
}

}  // namespace kestrel::platform
