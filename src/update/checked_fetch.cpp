#include "update/checked_fetch.h"

#include <utility>

#include "platform/files.h"
#include "update/digest_text.h"

namespace kestrel {

CheckedFetch::CheckedFetch(int attempts, FetchFunction fetch)
    : attempts_(attempts), fetch_(std::move(fetch)) {}

// One attempt, its body fed to `stream`; the digest is left unfinished.
bool CheckedFetch::Arrive(const std::string& url, const std::string& local_path,
                          TStreamDigest& stream) {
  stream.Begin();
  return fetch_(url, local_path,
                [&stream](const char* data, size_t size) { stream.Add(data, size); });
}

// One attempt held to `expected` at once: a damaged or substituted
// transfer is deleted and fails the attempt.
bool CheckedFetch::FetchAndCheck(const std::string& url, const std::string& local_path,
                                 const std::string& expected, TStreamDigest& stream) {
  const bool arrived = Arrive(url, local_path, stream);
  const std::string digest = stream.Finish();
  if (!arrived) return false;
  if (SameDigest(digest, expected)) return true;
  platform::RemoveFile(local_path);
  return false;
}

bool CheckedFetch::Settle() {
  if (pending_.stream == nullptr) return true;
  TStreamDigest& stream = *std::exchange(pending_.stream, nullptr);
  if (SameDigest(stream.Finish(), pending_.expected)) return true;
  platform::RemoveFile(pending_.local_path);
  for (int attempt = pending_.attempts_used + 1; attempt <= attempts_; ++attempt) {
    if (FetchAndCheck(pending_.url, pending_.local_path, pending_.expected, stream)) return true;
  }
  return false;
}

void CheckedFetch::Abandon() {
  if (pending_.stream == nullptr) return;
  TStreamDigest& stream = *std::exchange(pending_.stream, nullptr);
  if (!SameDigest(stream.Finish(), pending_.expected)) platform::RemoveFile(pending_.local_path);
}

bool CheckedFetch::Fetch(const std::string& url, const std::string& local_path,
                         const std::string& expected) {
  TStreamDigest& stream = streams_[next_];
  for (int attempt = 1; attempt <= attempts_; ++attempt) {
    if (!Arrive(url, local_path, stream)) {
      stream.Finish();
      continue;
    }
    // One check outstanding at a time: the previous file's is settled first.
    if (!Settle()) {
      if (!SameDigest(stream.Finish(), expected)) platform::RemoveFile(local_path);
      return false;
    }
    pending_ = Pending{&stream, url, local_path, expected, attempt};
    next_ ^= 1;
    return true;
  }
  return false;
}

}  // namespace kestrel
