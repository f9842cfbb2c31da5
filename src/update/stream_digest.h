// TStreamDigest: the MD5 digest of a byte stream handed over in pieces,
// and on request its strong digest (BLAKE2b-256, release_manifest.h) of the
// same pieces, each computed on a helper thread of its own (a lane) while
// the producer goes on.
//
// The download thread feeds it the body of a file as the HTTP client
// writes it, so a fetched file is checked without being read back and
// without the hashing adding to the time of the transfer: over a fast link
// hashing costs about as much as receiving. Reading a just-written file
// back while the next one is being written also slows the writes down
// markedly; digesting the bytes in passing avoids both. The two digests run
// side by side over each piece, so asking for both costs little more time
// than the MD5 alone.
//
// Thread-safety: Begin, Add and Finish are called by one producer thread.
// A piece stays queued until every lane has digested it; each lane touches
// only its own context, and the producer touches the contexts only while
// no piece is queued or in flight.
#pragma once

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/md5_digest.h"

namespace kestrel {

class TStreamDigest {
 public:
  TStreamDigest();
  ~TStreamDigest();  // stops and joins the helpers
  TStreamDigest(const TStreamDigest&) = delete;
  TStreamDigest& operator=(const TStreamDigest&) = delete;

  // Starts a new stream (the previous one must have been finished); with
  // `strong` its strong digest is computed as well.
  void Begin(bool strong = false);
  // Copies the piece; waits while too many pieces are still queued.
  void Add(const char* data, size_t size);
  // Waits until every piece is digested: 32 lower-case hex digits, or ""
  // when no byte was added (as Md5OfFile gives for an empty file).
  std::string Finish();
  // The strong digest of the stream the last Finish ended: 64 lower-case
  // hex digits, or "" when it was not asked for or no byte was added.
  const std::string& FinishedStrongDigest() const { return StrongText; }

 private:
  static constexpr int kMd5Lane = 0;
  static constexpr int kStrongLane = 1;
  static constexpr size_t kMaxQueued = 32;  // pieces of up to 64 KiB each

  void Run(int lane);
  void Digest(int lane, const char* data, size_t size);
  bool LaneIdle(int lane) const;  // with Mutex held
  void DropDigested();            // with Mutex held
  bool Idle() const;              // with Mutex held

  std::mutex Mutex;
  std::condition_variable Work[2];  // each lane waits for pieces
  std::condition_variable Room;     // the producer waits for space or idleness
  // Pieces not yet digested by every lane that is on; Done[lane] of them,
  // from the front, that lane has finished.
  std::deque<std::vector<char>> Queue;
  size_t Done[2] = {0, 0};
  bool Digesting[2] = {false, false};
  std::atomic<size_t> ToDigest[2] = {0, 0};  // pieces a lane has yet to finish
  std::vector<std::vector<char>> Spare;      // drained buffers, reused
  bool Quit = false;
  bool Inline = false;  // a helper could not be started: digest on the caller
  bool Strong = false;  // the strong lane is on for this stream
  size_t Bytes = 0;
  TMd5Context Context;
  crypto_generichash_state StrongState;
  std::string StrongText;
  std::thread Helpers[2];
};

}  // namespace kestrel
