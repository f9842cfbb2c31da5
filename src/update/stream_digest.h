// TStreamDigest: the MD5 digest of a byte stream handed over in pieces,
// and on request its strong digest (BLAKE2b-256, release_manifest.h) in the
// same pass, computed on a helper thread while the producer goes on.
//
// The download thread feeds it the body of a file as the HTTP client
// writes it, so a fetched file is checked without being read back and
// without the hashing adding to the time of the transfer: over a fast link
// hashing costs about as much as receiving. Reading a just-written file
// back while the next one is being written also slows the writes down
// markedly; digesting the bytes in passing avoids both.
//
// Thread-safety: Begin, Add and Finish are called by one producer thread;
// the helper only digests pieces the producer has handed over and the
// context is touched by the producer only while no piece is in flight.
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
  ~TStreamDigest();  // stops and joins the helper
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
  void Run();
  void Digest(const char* data, size_t size);

  static constexpr size_t kMaxQueued = 32;  // pieces of up to 64 KiB each
  std::mutex Mutex;
  std::condition_variable Work;  // the helper waits for pieces
  std::condition_variable Room;  // the producer waits for space or idleness
  std::deque<std::vector<char>> Queue;
  std::vector<std::vector<char>> Spare;  // drained buffers, reused
  bool Digesting = false;
  std::atomic<size_t> Queued{0};  // pieces queued or being digested
  bool Quit = false;
  bool Inline = false;  // no helper could be started: digest on the caller
  size_t Bytes = 0;
  TMd5Context Context;
  bool Strong = false;
  crypto_generichash_state StrongState;
  std::string StrongText;
  std::thread Helper;
};

}  // namespace kestrel
