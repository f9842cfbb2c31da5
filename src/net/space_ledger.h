// TSpaceLedger: room on disk for the bodies of several fetches at once.
//
// Each fetch checks before it creates its file that the announced length
// fits the free space; with several fetches in flight the free space must
// also hold what the others still have to write. The ledger keeps that
// sum: a body reserves its length, every write takes its bytes off (they
// are then part of the measured free space), and the end of the fetch
// releases what is left.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kestrel {

class TSpaceLedger {
 public:
  // True, and `length` reserved, when the file system of `local_path` has
  // room for it beside every other reservation; the file's present size
  // counts as room, since creating the file truncates it first. Unknown
  // free space lets the fetch go on; its writes then tell.
  bool Reserve(const std::string& local_path, int64_t length);
  // The room for a body of unknown length (a chunked one), reserving
  // nothing: the free space as Reserve counts it less every reservation;
  // the largest value when the free space is unknown.
  int64_t Room(const std::string& local_path);
  // `bytes` of a reserved body have been written.
  void Written(int64_t bytes);
  // The fetch has ended with `unwritten` reserved bytes never written.
  void Release(int64_t unwritten);

 private:
  int64_t RoomLocked(const std::string& local_path) const;

  std::mutex Mutex;
  int64_t Outstanding = 0;  // reserved and not yet written
};

}  // namespace kestrel
