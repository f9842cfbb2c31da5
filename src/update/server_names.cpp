#include "update/server_names.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/Md5.h"

namespace kestrel {

ServerNames ServerNamesOf(const platform::TIniFile& description) {
  const std::string value = description.ReadString(kServerSection, kServerNamesKey, "");
  return UpperCaseText(value) == "UTF8" ? ServerNames::kUtf8 : ServerNames::kCodePage936;
}

namespace {

// RFC 3986's unreserved characters, which no server decodes differently.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncoded(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

bool ServerFilePath(const std::string& name8, ServerNames form, std::string& path) {
  // Code-page aware: a GBK trail byte 0x5C is part of a character, not a
  // separator.
  const std::string slashed = platform::ReplaceSingleByte(name8, '\\', '/');
  if (form == ServerNames::kCodePage936) {
    path = slashed;
    return true;
  }
  std::string utf8;
  if (!platform::Cp936ToUtf8(slashed, utf8)) return false;
  path = PercentEncoded(utf8);
  return true;
}

}  // namespace kestrel
