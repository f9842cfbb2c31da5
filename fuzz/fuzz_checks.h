// Checks shared by the fuzz targets: a failed one aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace kestrel::fuzz {

// Names the failed check's line first: the checks are inlined, so a stack
// trace alone does not say which one failed.
inline void Check(bool condition, int line = __builtin_LINE(),
                  const char* file = __builtin_FILE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  abort();
}

// The native form must name something below `folder8`: the folder's own
// native prefix, then components that are neither empty, "." nor "..".
inline void CheckInside(const std::string& folder8, const std::string& relative) {
  std::string folder, native;
  Check(platform::ToNativePath(folder8, folder));
  Check(platform::ToNativePath(folder8 + relative, native));
  Check(native.compare(0, folder.size(), folder) == 0 && native.size() > folder.size());
  std::string rest = native.substr(folder.size()) + "/";
  size_t start = 0;
  for (size_t end; (end = rest.find('/', start)) != std::string::npos; start = end + 1) {
    std::string part = rest.substr(start, end - start);
    Check(!part.empty() && part != "." && part != "..");
  }
}

}  // namespace kestrel::fuzz
