#include "update/checked_fetch.h"

#include <utility>

#include "platform/files.h"
#include "update/digest_text.h"

namespace kestrel {

namespace {

// Finishes the stream and holds it to the listed MD5 and, when one is
// given, to the strong digest.
bool Matches(TStreamDigest& stream, const std::string& expected, const std::string& strong) {
  const std::string digest = stream.Finish();
  return SameDigest(digest, expected) &&
         (strong.empty() || stream.FinishedStrongDigest() == strong);
}

}  // namespace

CheckedFetch::CheckedFetch(int attempts, FetchFunction fetch)
    : attempts_(attempts), fetch_(std::move(fetch)) {}

// One attempt, its body fed to `stream`; the digest is left unfinished.
bool CheckedFetch::Arrive(const std::string& url, const std::string& local_path, bool strong,
                          TStreamDigest& stream) {
  stream.Begin(strong);
  return fetch_(url, local_path,
                [&stream](const char* data, size_t size) { stream.Add(data, size); });
}

// One attempt held to `expected` at once: a damaged or substituted
// transfer is deleted and fails the attempt (`mismatch`).
bool CheckedFetch::FetchAndCheck(const Pending& file, TStreamDigest& stream, bool& mismatch) {
  const bool arrived = Arrive(file.url, file.local_path, !file.strong.empty(), stream);
  const bool intact = Matches(stream, file.expected, file.strong);
  mismatch = arrived && !intact;
  if (!arrived) return false;
  if (intact) return true;
  platform::RemoveFile(file.local_path);
  return false;
}

bool CheckedFetch::Settle() {
  if (pending_.stream == nullptr) return true;
  TStreamDigest& stream = *std::exchange(pending_.stream, nullptr);
  if (Matches(stream, pending_.expected, pending_.strong)) return true;
  platform::RemoveFile(pending_.local_path);
  bool mismatch = true;
  for (int attempt = pending_.attempts_used + 1; attempt <= attempts_; ++attempt) {
    if (FetchAndCheck(pending_, stream, mismatch)) return true;
  }
  failure_ = Failure{pending_.url, pending_.local_path, mismatch};
  return false;
}

void CheckedFetch::Abandon() {
  if (pending_.stream == nullptr) return;
  TStreamDigest& stream = *std::exchange(pending_.stream, nullptr);
  if (!Matches(stream, pending_.expected, pending_.strong))
    platform::RemoveFile(pending_.local_path);
}

bool CheckedFetch::Fetch(const std::string& url, const std::string& local_path,
                         const std::string& expected, const std::string& strong) {
  TStreamDigest& stream = streams_[next_];
  for (int attempt = 1; attempt <= attempts_; ++attempt) {
    if (!Arrive(url, local_path, !strong.empty(), stream)) {
      stream.Finish();
      continue;
    }
    // One check outstanding at a time: the previous file's is settled first.
    if (!Settle()) {
      if (!Matches(stream, expected, strong)) platform::RemoveFile(local_path);
      return false;
    }
    pending_ = Pending{&stream, url, local_path, expected, strong, attempt};
    next_ ^= 1;
    return true;
  }
  failure_ = Failure{url, local_path, false};
  return false;
}

}  // namespace kestrel
