/*
 * Checks one fetched file's digest on a helper thread. Start stores the inputs before the thread
 * exists, and Wait joins it before reading Matched, so the members need no lock.
 */
#include "update/deferred_check.h"

#include <system_error>

#include "platform/files.h"
#include "support/Md5.h"
#include "update/digest_text.h"

namespace kestrel {

bool CheckFetchedFile(const std::string& local_path, const std::string& digest) {
  if (SameDigest(Md5OfFile(local_path), digest)) return true;
  platform::DeleteFile(local_path);
  return false;
}

void TDeferredCheck::Start(std::string url, std::string local_path, std::string digest,
                           int attempts_used) {
  // The old helper may still be reading Path and DigestText, and assigning to a joinable
  // std::thread ends the process.
  Wait();
  UrlText = std::move(url);
  Path = std::move(local_path);
  DigestText = std::move(digest);
  Attempts = attempts_used;
  Pending = true;
  try {
    Worker = std::thread([this] { Matched = CheckFetchedFile(Path, DigestText); });
  } catch (const std::system_error&) {
    Matched = CheckFetchedFile(Path, DigestText);  // no thread to spare: check now
  }
}

bool TDeferredCheck::Wait() {
  if (Worker.joinable()) Worker.join();
  bool matched = !Pending || Matched;
  Pending = false;
  Matched = true;
  return matched;
}

}  // namespace kestrel
