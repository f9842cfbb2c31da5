// TStreamDigest: both digests of a stream handed over in pieces, as the
// body sink feeds it, equal those of the whole bytes, stream after stream.
#include "update/stream_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/md5_digest.h"
#include "update/release_manifest.h"

namespace kestrel {
namespace {

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

TEST(StreamDigestTest, StrongDigestInTheSamePassAsTheMd5) {
  const struct {
    const char* what;
    size_t size, piece;
    bool strong;
  } cases[] = {
      {"empty", 0, 1, true},
      {"one byte", 1, 1, true},
      {"many uneven pieces", 3'000'000, 65'521, true},
      {"more pieces than the queue holds", 200'000, 1'000, true},
      {"MD5 alone", 300'000, 4'096, false},
  };
  TStreamDigest stream;  // one object for all: each stream starts afresh
  for (const auto& c : cases) {
    const std::string bytes = Bytes(c.size);
    stream.Begin(c.strong);
    for (size_t at = 0; at < bytes.size(); at += c.piece)
      stream.Add(bytes.data() + at, std::min(c.piece, bytes.size() - at));
    EXPECT_EQ(stream.Finish(), c.size == 0 ? "" : Md5OfBytes(bytes)) << c.what;
    const bool expect_strong = c.strong && c.size > 0;
    EXPECT_EQ(stream.FinishedStrongDigest(), expect_strong ? StrongDigestOf(bytes) : "") << c.what;
  }
}

}  // namespace
}  // namespace kestrel
