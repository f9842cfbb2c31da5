// Fuzzes the code page conversions and the relative-path checks. The point
// is the agreement between them: a name that the checks accept must reach
// the OS as a path that stays inside its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/path_check.h"

using namespace kestrel;

namespace {

using kestrel::fuzz::Check;

// The native path of an accepted name must split into plain components.
void CheckStaysInside(std::string_view relative) {
  std::string native;
  Check(platform::ToNativePath(relative, native));
  Check(!native.empty() && native.front() != '/' && native.back() != '/');
  Check(native.find('\0') == std::string::npos);
  size_t start = 0;
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string_view part(native.data() + start, end - start);
    Check(!part.empty() && part != "." && part != "..");
    start = end + 1;
  }
  // And it comes back as the same 8-bit name, so the engine's view of the
  // file and the OS's agree.
  std::string back;
  Check(platform::FromNativePath(native, back));
  Check(back == relative);
}

void CheckSingleByteHelpers(std::string_view text) {
  size_t last = platform::FindLastSingleByte(text, '\\');
  Check(last == std::string_view::npos || (last < text.size() && text[last] == '\\'));
  std::string replaced = platform::ReplaceSingleByte(text, '\\', '/');
  Check(replaced.size() == text.size());
  (void)platform::ExtractFilePath(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string utf8, cp936;
  if (platform::Cp936ToUtf8(text, utf8)) Check(platform::Utf8ToCp936(utf8, cp936));
  if (platform::Utf8ToCp936(text, cp936)) Check(platform::Cp936ToUtf8(cp936, utf8));
  CheckSingleByteHelpers(text);

  bool safe = IsSafeRelativePath(text);
  if (safe) CheckStaysInside(text);
  if (IsSafeFileName(text)) {
    // A bare name: no folder part once it reaches the OS.
    std::string native;
    Check(safe && platform::ToNativePath(text, native));
    Check(native.find('/') == std::string::npos);
  }
  return 0;
}
