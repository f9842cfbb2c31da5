// ChunkedDecoder: the framing of a body sent with "Transfer-Encoding:
// chunked", taken apart as its bytes arrive, so that only the data reaches
// the file.
//
// Each chunk is a size line (hexadecimal, optionally followed by ";"
// extensions, which are ignored) ended by CR LF, that many data bytes and
// CR LF; a chunk of size 0 is the last, followed by trailer fields (read
// and dropped) and an empty line. Everything is bounded: a size line or
// trailer line at most kMaxChunkLine bytes with its CR LF, the trailers
// together at most kMaxTrailerBytes, a size that fits 60 bits, and the
// data of all chunks together at most the limit given at construction (the
// room for the file). A fault stops the decoder for good.
//
// Thread-safety: one object per body, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::http {

inline constexpr size_t kMaxChunkLine = 1024;
inline constexpr size_t kMaxTrailerBytes = 1024;

class ChunkedDecoder {
 public:
  enum class State { kMore, kDone, kBadFraming, kTooLarge };
  // Receives the data of the chunks; false stops the decoding (the caller
  // could not take the bytes).
  using Output = std::function<bool(const char* data, size_t size)>;

  explicit ChunkedDecoder(int64_t limit) : limit_(limit) {}

  // Decodes what arrived and returns how many of the `size` bytes it took:
  // all of them, unless the body ended (kDone) or failed within them, or
  // `out` returned false. Bytes after the end of the body are not taken.
  size_t Feed(const char* data, size_t size, const Output& out);

  State GetState() const { return state_; }
  // What was wrong, for kBadFraming and kTooLarge; "" otherwise.
  const std::string& Problem() const { return problem_; }
  int64_t Total() const { return total_; }

 private:
  enum class Phase { kSizeLine, kData, kDataEnd, kTrailer };
  size_t TakeLine(const char* data, size_t size);
  void SizeLine();
  void TrailerLine();
  void Fail(State state, const char* problem);

  const int64_t limit_;
  State state_ = State::kMore;
  Phase phase_ = Phase::kSizeLine;
  std::string line_;  // the line being read, or the CR LF after a chunk's data
  int64_t remaining_ = 0;
  int64_t total_ = 0;
  size_t trailer_bytes_ = 0;
  std::string problem_;
};

}  // namespace kestrel::http
