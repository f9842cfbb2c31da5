/*
 * Splits a chunked body into its data and its framing with a small state machine that can pause at
 * any byte. Feed loops over the input and acts by phase: data goes straight to the output, while
 * framing bytes gather in line_, which lives across calls so that a line may arrive in pieces.
 * TakeLine hands each whole line to SizeLine or TrailerLine, which choose the next phase or end
 * the body. Fail leaves kMore, and that ends Feed's loop.
 */
#include "net/chunked_body.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrel::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Extension text may hold anything but control bytes (a tab is blank).
bool IsExtensionText(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The largest 60-bit value. Shifted right by 4 it bounds the value before another hexadecimal
// digit: 2^56 - 1 times 16 plus 15 is exactly this limit, so the multiplication cannot overflow.
constexpr int64_t kLargestSize = (int64_t{1} << 60) - 1;

}  // namespace

size_t ChunkedDecoder::Feed(const char* data, size_t size, const Output& out) {
  size_t taken = 0;
  while (taken < size && state_ == State::kMore) {
    if (phase_ == Phase::kData) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, size - taken));
      remaining_ -= static_cast<int64_t>(n);
      total_ += static_cast<int64_t>(n);
      // The counters and the phase move before the output runs, so they already include this piece
      // when the output returns false.
      if (remaining_ == 0) phase_ = Phase::kDataEnd;
      const bool kept = out(data + taken, n);
      taken += n;
      if (!kept) break;
    } else if (phase_ == Phase::kDataEnd) {
      line_ += data[taken++];
      // Compares with a prefix of CR LF as long as what has come so far, so a lone CR waits for
      // its LF and a wrong first byte fails at once.
      if (line_ != std::string_view("\r\n").substr(0, line_.size()))
        Fail(State::kBadFraming, "no CR LF after a chunk's data");
      else if (line_.size() == 2) {
        line_.clear();
        phase_ = Phase::kSizeLine;
      }
    } else {
      taken += TakeLine(data + taken, size - taken);
    }
  }
  return taken;
}

// Adds bytes to the current line up to its LF and handles the line once it
// is whole; returns the bytes taken.
size_t ChunkedDecoder::TakeLine(const char* data, size_t size) {
  const void* lf = std::memchr(data, '\n', size);
  const size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : size;
  // Checked before appending, which keeps line_ within the bound even when no LF ever comes.
  if (line_.size() + n > kMaxChunkLine) {
    Fail(State::kBadFraming, phase_ == Phase::kSizeLine ? "a chunk size line over 1024 bytes"
                                                        : "a trailer line over 1024 bytes");
    return n;
  }
  line_.append(data, n);
  if (!lf) return n;
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
    Fail(State::kBadFraming, "a line not ended by CR LF");
    return n;
  }
  line_.resize(line_.size() - 2);
  if (phase_ == Phase::kSizeLine)
    SizeLine();
  else
    TrailerLine();
  line_.clear();
  return n;
}

void ChunkedDecoder::SizeLine() {
  int64_t value = 0;
  size_t i = 0;
  for (; i < line_.size() && HexValue(line_[i]) >= 0; ++i) {
    if (value > kLargestSize >> 4) return Fail(State::kBadFraming, "a chunk size beyond 60 bits");
    value = value * 16 + HexValue(line_[i]);
  }
  if (i == 0) return Fail(State::kBadFraming, "a chunk size that is not a hexadecimal number");
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) ++i;
  const std::string_view rest = std::string_view(line_).substr(i);
  if (!rest.empty() && (rest[0] != ';' || !IsExtensionText(rest)))
    return Fail(State::kBadFraming, "text after a chunk size that is no extension");
  if (value == 0) {
    phase_ = Phase::kTrailer;
    return;
  }
  // The subtraction avoids the overflow that total_ + value could have. With a limit of 100 and 60
  // bytes decoded, size 28 (40 bytes) fits and 29 (41) fails before its data is passed on.
  if (value > limit_ - total_)
    return Fail(State::kTooLarge, "the chunked body is larger than the free space for the file");
  remaining_ = value;
  phase_ = Phase::kData;
}

// Trailer fields are read and dropped; the empty line ends the body.
void ChunkedDecoder::TrailerLine() {
  if (line_.empty()) {
    state_ = State::kDone;
    return;
  }
  // Adds back the CR LF that TakeLine cut off.
  trailer_bytes_ += line_.size() + 2;
  if (trailer_bytes_ > kMaxTrailerBytes)
    return Fail(State::kBadFraming, "trailer fields over 1024 bytes");
  const size_t colon = line_.find(':');
  if (colon == 0 || colon == std::string::npos || line_[0] == ' ' || line_[0] == '\t' ||
      !IsExtensionText(line_))
    return Fail(State::kBadFraming, "a trailer line that is not a field");
}

void ChunkedDecoder::Fail(State state, const char* problem) {
  state_ = state;
  problem_ = problem;
}

}  // namespace kestrel::http
