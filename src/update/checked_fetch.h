// CheckedFetch: fetches files that have a listed digest and holds each to
// it, finishing a file's check while the next file arrives.
//
// Every body is digested as it passes (a TStreamDigest fed through the
// fetch's body sink), so a file is checked without being read back; under
// a signed manifest its strong digest is taken in the same pass and the
// file is held to both. The
// digest of a file is finished only when the next checked fetch has
// arrived (or at Settle): the check adds nothing to the time of the run
// unless it fails. A file that fails its check is deleted and fetched
// again, with the attempts it has left, each attempt then checked at once.
//
// The owner ends a run with Settle (every file in) or Abandon (the run
// stops early); either leaves no unchecked file behind.
//
// Thread-safety: one thread (the download thread) calls every operation;
// each stream digests on a helper thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "update/stream_digest.h"

namespace kestrel {

class CheckedFetch {
 public:
  // Receives every piece of a body right after it was written.
  using BodySink = std::function<void(const char* data, size_t size)>;
  // One attempt: fetches url into local_path (8-bit forms), handing every
  // piece of the body to `sink`; true when the whole body arrived.
  using FetchFunction = std::function<bool(const std::string& url, const std::string& local_path,
                                           const BodySink& sink)>;

  CheckedFetch(int attempts, FetchFunction fetch);
  CheckedFetch(const CheckedFetch&) = delete;
  CheckedFetch& operator=(const CheckedFetch&) = delete;

  // Fetches a file whose listed digest is well-formed, up to `attempts`
  // times until it arrives, after settling the check before it. True when
  // the file is in place with its own check still outstanding; false when
  // it never arrived or the file before it failed for good (then this file
  // is kept only if intact, and the run should end). `strong`: the strong
  // digest the file is held to as well, "" for none.
  bool Fetch(const std::string& url, const std::string& local_path, const std::string& expected,
             const std::string& strong = std::string());
  // Finishes the outstanding check, fetching that file again if it fails.
  // True when the file is intact in the end (or no check was outstanding).
  bool Settle();
  // Finishes the outstanding check without fetching again: the file stays
  // only if it is intact.
  void Abandon();

  // The file that made the last failed Fetch or Settle fail. `mismatch`:
  // its last attempt arrived but did not match its digest; otherwise that
  // attempt did not arrive (the fetch function can tell why).
  struct Failure {
    std::string url;
    std::string local_path;
    bool mismatch = false;
  };
  const Failure& LastFailure() const { return failure_; }

 private:
  struct Pending {
    TStreamDigest* stream = nullptr;  // null: no check outstanding
    std::string url;
    std::string local_path;
    std::string expected;
    std::string strong;
    int attempts_used = 0;
  };

  bool Arrive(const std::string& url, const std::string& local_path, bool strong,
              TStreamDigest& stream);
  bool FetchAndCheck(const Pending& file, TStreamDigest& stream, bool& mismatch);

  const int attempts_;
  FetchFunction fetch_;
  TStreamDigest streams_[2];
  int next_ = 0;  // the stream the next Fetch feeds
  Pending pending_;
  Failure failure_;
};

}  // namespace kestrel
