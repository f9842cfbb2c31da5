#include "app/Serlog.h"

#include <cstdint>

namespace kestrel {

TSerLog* RunLog = nullptr;

TSerLog::TSerLog() : buffer_{} {}

TSerLog::~TSerLog() = default;  // closes the file when one is held

void TSerLog::SetFileName(const std::string& path) {
  path_ = path;
  platform::ForceDirectories(platform::ExtractFilePath(path_));
  if (!FreshStart) return;
  // A read-only log cannot be deleted where the updater comes from; keep
  // that meaning although this file system would allow it.
  uint32_t mode = 0;
  if (platform::GetFileMode(path_, mode) && (mode & 0222) == 0) return;
  platform::RemoveFile(path_);
}

}  // namespace kestrel
