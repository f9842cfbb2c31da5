// Checks shared by the fuzz targets: a failed one aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace kestrel::fuzz {

inline void Check(bool condition) {
  if (!condition) abort();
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
