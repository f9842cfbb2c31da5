// The body loop of IEAdList, with its floor on the average rate.
#include <chrono>

#include "net/Download.h"
#include "net/chunked_body.h"
#include "platform/files.h"

namespace kestrel {

namespace {

// Fails a body whose average over a whole window falls below the floor.
// Each window is judged when a receive returns after it has passed, so a
// server that drips bytes just inside the receive time-out is caught
// within two windows and one receive time-out.
class RateFloor {
 public:
  explicit RateFloor(const TDownloadLimits& limits)
      : window_ms_(limits.RateWindowMs), min_per_second_(limits.MinBytesPerSecond) {}

  bool KeepsUp(int64_t total) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    if (static_cast<uint64_t>(elapsed.count()) < window_ms_) return true;
    bool ok =
        (total - start_total_) * 1000 >= static_cast<int64_t>(min_per_second_) * elapsed.count();
    start_ = Clock::now();
    start_total_ = total;
    return ok;
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t window_ms_;
  uint32_t min_per_second_;
  Clock::time_point start_ = Clock::now();
  int64_t start_total_ = 0;
};

}  // namespace

char* IEAdList::BodyBuffer() {
  if (!BodyBytes) BodyBytes = std::make_unique<char[]>(kReceiveBufferSize);
  return BodyBytes.get();
}

// Returns the number of bytes written; the caller compares it with the
// length, and Failure says why it fell short. No receive asks for more
// than what remains of the length, so whatever follows the body stays in
// the socket.
int64_t IEAdList::ReceiveBody(platform::File& file, int64_t length) {
  char* const buffer = BodyBuffer();
  RateFloor floor(Limits);
  int64_t written = 0;
  while (written < length) {
    if (StopFlag.load() == 1) {
      Fail(FetchError::kStopped);
      break;
    }
    const int64_t left = length - written;
    int32_t received = Receive(
        buffer, left < kReceiveBufferSize ? static_cast<int32_t>(left) : kReceiveBufferSize);
    if (received <= 0) {
      Failure.SystemText = LastReceiveError;
      Fail(LastReceiveTimedOut ? FetchError::kTimedOut : FetchError::kClosed);
      break;
    }
    Counter->fetch_add(received);
    if (!file.Write(buffer, static_cast<size_t>(received))) {
      Failure.SystemText = platform::LastErrorText();
      Failure.DiskFull = platform::LastErrorWasDiskFull();
      Fail(FetchError::kWrite);
      break;
    }
    written += received;
    Ledger->Written(received);
    if (Sink) Sink(buffer, static_cast<size_t>(received));
    if (!floor.KeepsUp(written)) {
      Fail(FetchError::kTooSlow);
      break;
    }
  }
  Failure.Received = written;
  return written;
}

// The decoded data of a chunked body, written as it comes: the bytes
// written, or -1 when the body did not end well. Whole blocks are received,
// so bytes that follow the body's end may arrive with it: unasked for,
// they fail the fetch. Bad framing says why and ends the connection.
int64_t IEAdList::ReceiveChunkedBody(platform::File& file, int64_t room) {
  char* const buffer = BodyBuffer();
  RateFloor floor(Limits);
  http::ChunkedDecoder decoder(room);
  bool written = true;
  const http::ChunkedDecoder::Output out = [&](const char* data, size_t size) {
    Counter->fetch_add(static_cast<int32_t>(size));
    written = file.Write(data, size);
    if (!written) {
      Failure.SystemText = platform::LastErrorText();
      Failure.DiskFull = platform::LastErrorWasDiskFull();
    }
    if (written && Sink) Sink(data, size);
    return written;
  };
  const auto fail = [this](FetchError error) {
    Fail(error);
    return int64_t{-1};
  };
  while (decoder.GetState() == http::ChunkedDecoder::State::kMore) {
    Failure.Received = decoder.Total();
    if (StopFlag.load() == 1) return fail(FetchError::kStopped);
    const int32_t received = Receive(buffer, kReceiveBufferSize);
    if (received <= 0) {
      Failure.SystemText = LastReceiveError;
      return fail(LastReceiveTimedOut ? FetchError::kTimedOut : FetchError::kClosed);
    }
    const size_t taken = decoder.Feed(buffer, static_cast<size_t>(received), out);
    if (!written) return fail(FetchError::kWrite);
    const http::ChunkedDecoder::State state = decoder.GetState();
    if (state == http::ChunkedDecoder::State::kBadFraming) {
      Refuse(("bad chunked framing: " + decoder.Problem()).c_str());
      return -1;
    }
    if (state == http::ChunkedDecoder::State::kTooLarge) {
      Refuse(decoder.Problem().c_str());
      return -1;
    }
    if (taken < static_cast<size_t>(received)) return fail(FetchError::kExcess);
    if (!floor.KeepsUp(decoder.Total())) return fail(FetchError::kTooSlow);
  }
  Failure.Received = decoder.Total();
  return decoder.Total();
}

}  // namespace kestrel
