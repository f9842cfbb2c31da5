/*
 * Keeps one running sum of bytes claimed by fetches but not yet on disk, and measures free space
 * less that sum. Reserve checks and adds under one lock, so two fetches cannot both claim the same
 * room; Written and Release later take the bytes off.
 */
#include "net/space_ledger.h"

#include <limits>

#include "platform/files.h"

namespace kestrel {

// The file's present size counts as room, since creating the file
// truncates it first.
int64_t TSpaceLedger::RoomLocked(const std::string& local_path) const {
  const int64_t free = platform::FreeSpace(platform::ExtractFilePath(local_path));
  if (free < 0) return std::numeric_limits<int64_t>::max();
  platform::File existing;
  const int64_t size = existing.Open(local_path, platform::File::Mode::kRead) ? existing.Size() : 0;
  // With 100 bytes free, an old file of 10 and 60 outstanding, the room is 50.
  return free + (size > 0 ? size : 0) - Outstanding;
}

bool TSpaceLedger::Reserve(const std::string& local_path, int64_t length) {
  std::lock_guard<std::mutex> lock(Mutex);
  if (length > RoomLocked(local_path)) return false;
  Outstanding += length;
  return true;
}

int64_t TSpaceLedger::Room(const std::string& local_path) {
  std::lock_guard<std::mutex> lock(Mutex);
  return RoomLocked(local_path);
}

void TSpaceLedger::Written(int64_t bytes) {
  std::lock_guard<std::mutex> lock(Mutex);
  Outstanding -= bytes;
}

void TSpaceLedger::Release(int64_t unwritten) {
  std::lock_guard<std::mutex> lock(Mutex);
  Outstanding -= unwritten;
}

}  // namespace kestrel
