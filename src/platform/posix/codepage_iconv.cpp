// Code page conversion through glibc's iconv. A descriptor is opened per
// call: iconv_t is not safe to share between threads, and conversions are
// rare (paths at the OS boundary), so caching buys nothing worth a lock.
#include <errno.h>
#include <iconv.h>

#include "platform/codepage.h"

namespace kestrel::platform {

namespace {

bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(in.size() * 2 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t used = 0;
  bool ok = true;
  while (src_left > 0) {
    char* dst = result.data() + used;
    size_t dst_left = result.size() - used;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = result.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      result.resize(result.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ or EINVAL: not valid text in the source code page
    break;
  }
  iconv_close(cd);
  if (!ok) return false;
  result.resize(used);
  out = std::move(result);
  return true;
}

}  // namespace

bool Cp936ToUtf8(std::string_view in, std::string& out) {
  return Convert("UTF-8", "CP936", in, out);
}

bool Utf8ToCp936(std::string_view in, std::string& out) {
  return Convert("CP936", "UTF-8", in, out);
}

}  // namespace kestrel::platform
