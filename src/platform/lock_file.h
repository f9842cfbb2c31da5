// An exclusive lock held on an open file, for "one run at a time" across
// processes. The OS releases it when the holder ends in any way (a killed
// process included), so a stale lock can never block for ever; the file
// itself stays and is never removed (removing a lock file races with the
// next holder).
//
// Contract for every platform: TryAcquire creates the file when missing,
// never truncates it, and holds the lock until Release or destruction; it
// never waits. A second LockFile of the same path in the same process does
// not get the lock either. Paths are the system's 8-bit form.
// Thread-safety: one LockFile is used by one thread at a time.
#pragma once

#include <string_view>

namespace kestrel::platform {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // True when this object holds the lock afterwards.
  bool TryAcquire(std::string_view path8);
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;  // the platform's handle of the open file
};

}  // namespace kestrel::platform
