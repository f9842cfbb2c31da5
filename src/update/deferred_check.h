// TDeferredCheck: the digest check of one freshly fetched file, run on a
// helper thread while the download thread fetches the next file. Hashing a
// file costs about as much as receiving it over a fast link, so doing the
// two one after the other would nearly double a phase's time.
//
// Thread-safety: owned and called by the download thread only; the helper
// touches nothing but the file and the members it was started with, and
// its result is read only after it has been joined.
#pragma once

#include <string>
#include <thread>

namespace kestrel {

class TDeferredCheck {
 public:
  TDeferredCheck() = default;
  ~TDeferredCheck() { Wait(); }
  TDeferredCheck(const TDeferredCheck&) = delete;
  TDeferredCheck& operator=(const TDeferredCheck&) = delete;

  // Starts checking the file at `local_path` against `digest` (a
  // well-formed digest). `url` and `attempts_used` are kept for the caller
  // to fetch the file again should the check fail.
  void Start(std::string url, std::string local_path, std::string digest, int attempts_used);
  bool IsPending() const { return Pending; }
  // Waits for the running check and clears it. True when none was pending
  // or the file matched; on a mismatch the file has been deleted.
  bool Wait();

  const std::string& Url() const { return UrlText; }
  const std::string& LocalPath() const { return Path; }
  const std::string& Digest() const { return DigestText; }
  int AttemptsUsed() const { return Attempts; }

 private:
  std::thread Worker;
  bool Pending = false;
  bool Matched = true;
  std::string UrlText;
  std::string Path;
  std::string DigestText;
  int Attempts = 0;
};

// The check itself: true when the file has `digest`; otherwise deletes it.
bool CheckFetchedFile(const std::string& local_path, const std::string& digest);

}  // namespace kestrel
