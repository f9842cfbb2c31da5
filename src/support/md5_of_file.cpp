#include "platform/files.h"
#include "support/Md5.h"
#include "support/md5_digest.h"

namespace kestrel {

// An empty file gives "" rather than the digest of no bytes: callers treat
// "" as "no usable digest", so an empty file never passes for a listed one.
std::string Md5OfFile(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::kRead)) return std::string();
  if (file.Size() <= 0) return std::string();

  // Aligned so whole 64-byte blocks are hashed in place from the buffer.
  alignas(64) uint8_t buffer[4096];
  TMd5Context context;
  Md5Start(context);
  for (;;) {
    int64_t n = file.Read(buffer, sizeof buffer);
    if (n < 0) {
      uint8_t discard[16];
      Md5Finish(context, discard);  // wipes the context
      return std::string();
    }
    if (n > 0) Md5Add(context, buffer, static_cast<size_t>(n));
    if (n < static_cast<int64_t>(sizeof buffer)) break;
  }
  uint8_t digest[16];
  Md5Finish(context, digest);
  return Md5DigestText(digest);
}

}  // namespace kestrel
