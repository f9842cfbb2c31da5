// Fuzzes the chunked framing: the first byte picks a room and a piece
// size; the rest is the body. However the bytes are cut, the decoder must
// reach the same state with the same data, never give more data than the
// room, and never take bytes past the end of the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "net/chunked_body.h"

using kestrel::fuzz::Check;
using kestrel::http::ChunkedDecoder;

namespace {

struct Run {
  ChunkedDecoder::State state;
  std::string data;
  size_t taken = 0;
};

Run Decode(std::string_view body, size_t piece, int64_t room) {
  ChunkedDecoder decoder(room);
  Run run{ChunkedDecoder::State::kMore, "", 0};
  const ChunkedDecoder::Output out = [&run](const char* data, size_t size) {
    Check(size > 0);
    run.data.append(data, size);
    return true;
  };
  while (run.taken < body.size() && decoder.GetState() == ChunkedDecoder::State::kMore) {
    const size_t n = std::min(piece, body.size() - run.taken);
    const size_t taken = decoder.Feed(body.data() + run.taken, n, out);
    Check(taken <= n);
    run.taken += taken;
    if (taken < n) {
      Check(decoder.GetState() != ChunkedDecoder::State::kMore);
      break;
    }
  }
  run.state = decoder.GetState();
  Check(decoder.Total() == static_cast<int64_t>(run.data.size()));
  Check(decoder.Total() <= room);
  Check((run.state == ChunkedDecoder::State::kBadFraming ||
         run.state == ChunkedDecoder::State::kTooLarge) == !decoder.Problem().empty());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const int64_t room = int64_t{1} << (data[0] % 40);
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Run whole = Decode(body, body.size() + 1, room);
  for (size_t piece : {size_t{1}, size_t{2} + data[0] % 7}) {
    const Run cut = Decode(body, piece, room);
    Check(cut.state == whole.state);
    Check(cut.data == whole.data);
    if (whole.state == ChunkedDecoder::State::kDone) Check(cut.taken == whole.taken);
  }
  return 0;
}
