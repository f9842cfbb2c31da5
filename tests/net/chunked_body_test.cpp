// The chunked framing on its own: what reaches the output, where the body
// ends, and each malformed or oversized form refused with its reason.
#include "net/chunked_body.h"

#include <gtest/gtest.h>

#include "testing/row_name.h"

namespace kestrel::http {
namespace {

using State = ChunkedDecoder::State;

// What one run over a body left behind, so that a test can check the end state, the delivered
// bytes and the consumed bytes separately.
struct Decoded {
  State state;
  std::string data;
  // Sum of what the Feed calls reported as consumed, framing included; it stays below the body's
  // size when the decoder stops early.
  size_t taken = 0;
  std::string problem;
};

// Feeds `body` in pieces of `piece` bytes until the decoder stops.
Decoded Decode(const std::string& body, size_t piece, int64_t limit = 1 << 20) {
  ChunkedDecoder decoder(limit);
  Decoded out{State::kMore, "", 0, ""};
  // Appends, because one chunk's data may arrive over several calls when the body is cut into
  // small pieces. Returning true lets the decoder go on.
  const ChunkedDecoder::Output sink = [&](const char* data, size_t size) {
    out.data.append(data, size);
    return true;
  };
  for (size_t at = 0; at < body.size() && decoder.GetState() == State::kMore; at += piece) {
    // The last piece may be shorter: a 5-byte body in pieces of 3 is fed as 3 and then 2 bytes.
    const size_t n = std::min(piece, body.size() - at);
    const size_t taken = decoder.Feed(body.data() + at, n, sink);
    out.taken += taken;
    // The loop advances by the whole piece, not by what was taken, so going on after a short take
    // would silently skip bytes.
    if (taken < n) break;
  }
  out.state = decoder.GetState();
  out.problem = decoder.Problem();
  // Checked on every run, refused bodies included: the total counts delivered data only, never
  // framing. It is an EXPECT since ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(decoder.Total(), static_cast<int64_t>(out.data.size()));
  return out;
}

struct ChunkRow {
  const char* name;
  std::string body;
  State state;
  std::string data;     // for kDone and kMore
  std::string problem;  // part of the reason, for the faults
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const ChunkRow& row, std::ostream* os) { *os << row.name; }

class ChunkedDecoderTest : public ::testing::TestWithParam<ChunkRow> {};

// Whole, and byte by byte: how the bytes are cut must change nothing.
TEST_P(ChunkedDecoderTest, DecodesOrRefuses) {
  const ChunkRow& row = GetParam();
  // The first size passes everything in one Feed call; 1 and 3 make size lines, CR LF pairs and
  // data straddle calls, so state must survive between them.
  for (size_t piece : {row.body.size() + 1, size_t{1}, size_t{3}}) {
    const Decoded got = Decode(row.body, piece);
    EXPECT_EQ(got.state, row.state) << "piece " << piece;
    if (row.state == State::kDone || row.state == State::kMore) {
      EXPECT_EQ(got.data, row.data) << "piece " << piece;
      EXPECT_EQ(got.problem, "");
    } else {
      // Data is not compared for a refused body, as bytes ahead of the fault may already be
      // delivered. A faulty row needs a non-empty reason, because an empty one would be found in
      // any text.
      EXPECT_NE(got.problem.find(row.problem), std::string::npos) << got.problem;
    }
  }
}

// The closing zero-size chunk followed by the blank line that ends an empty trailer section.
const std::string kEnd = "0\r\n\r\n";

// Sizes are hexadecimal, so "A" announces 10 bytes and "B" 11. Data is counted, not searched: in
// data_holds_crlf the 4 bytes are themselves two CR LF pairs. In data_shorter_than_size the 7
// bytes swallow "hello" and its CR LF, and the fault shows at the "0" that follows. In
// trailers_too_long each field line has 605 bytes, below the limit of 1024, and only their sum of
// 1210 exceeds it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChunkedDecoderTest,
    ::testing::Values(
        ChunkRow{"one_chunk", "5\r\nhello\r\n" + kEnd, State::kDone, "hello", ""},
        ChunkRow{"several_chunks", "3\r\nabc\r\n1\r\nd\r\nA\r\n0123456789\r\n" + kEnd, State::kDone,
                 "abcd0123456789", ""},
        ChunkRow{"hex_in_any_case", "a\r\n0123456789\r\nB\r\n0123456789x\r\n" + kEnd, State::kDone,
                 "01234567890123456789x", ""},
        ChunkRow{"leading_zeros", "0005\r\nhello\r\n000\r\n\r\n", State::kDone, "hello", ""},
        ChunkRow{"extensions_ignored", "5;name=value;x=\"q;\"\r\nhello\r\n0;last\r\n\r\n",
                 State::kDone, "hello", ""},
        ChunkRow{"blank_before_extension", "5 \t;n\r\nhello\r\n" + kEnd, State::kDone, "hello", ""},
        ChunkRow{"trailers_dropped", "5\r\nhello\r\n0\r\nDigest: x\r\nExpires: y\r\n\r\n",
                 State::kDone, "hello", ""},
        ChunkRow{"data_holds_crlf", "4\r\n\r\n\r\n\r\n" + kEnd, State::kDone, "\r\n\r\n", ""},
        ChunkRow{"only_last_chunk", kEnd, State::kDone, "", ""},
        ChunkRow{"cut_inside_data", "5\r\nhel", State::kMore, "hel", ""},
        ChunkRow{"cut_before_trailer_end", "5\r\nhello\r\n0\r\n", State::kMore, "hello", ""},
        ChunkRow{"size_not_hex", "zz\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "not a hexadecimal number"},
        ChunkRow{"size_missing", "\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "not a hexadecimal number"},
        ChunkRow{"negative_size", "-5\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "not a hexadecimal number"},
        ChunkRow{"text_after_size", "5 x\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "no extension"},
        ChunkRow{"size_beyond_60_bits", "10000000000000000\r\n", State::kBadFraming, "",
                 "beyond 60 bits"},
        ChunkRow{"size_line_bare_lf", "5\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "not ended by CR LF"},
        ChunkRow{"control_byte_in_extension", "5;a\x01\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "no extension"},
        ChunkRow{"data_longer_than_size", "3\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "no CR LF after a chunk's data"},
        ChunkRow{"data_shorter_than_size", "7\r\nhello\r\n" + kEnd, State::kBadFraming, "",
                 "no CR LF after a chunk's data"},
        ChunkRow{"size_line_too_long", "5;" + std::string(1100, 'e') + "\r\n", State::kBadFraming,
                 "", "chunk size line over 1024 bytes"},
        ChunkRow{"trailer_not_a_field", "5\r\nhello\r\n0\r\nnot a field\r\n\r\n",
                 State::kBadFraming, "", "not a field"},
        ChunkRow{"trailer_folded", "5\r\nhello\r\n0\r\nA: b\r\n c\r\n\r\n", State::kBadFraming, "",
                 "not a field"},
        ChunkRow{"trailers_too_long",
                 "5\r\nhello\r\n0\r\n" + std::string(600, 'a') + ": b\r\n" + std::string(600, 'c') +
                     ": d\r\n\r\n",
                 State::kBadFraming, "", "trailer fields over 1024 bytes"}),
    testing::RowName());

TEST(ChunkedDecoder, BytesAfterTheBodyAreNotTaken) {
  const std::string body = "5\r\nhello\r\n" + kEnd;
  // The piece is larger than body and extra text together, so both reach the decoder in a single
  // Feed call; with small pieces the helper's loop could end before offering the extra bytes.
  const Decoded got = Decode(body + "HTTP/1.1 200 OK\r\n", body.size() + 100);
  EXPECT_EQ(got.state, State::kDone);
  EXPECT_EQ(got.taken, body.size());
  EXPECT_EQ(got.data, "hello");
}

// The room for the file bounds the chunks together, checked as each size
// line arrives, before its data is taken.
TEST(ChunkedDecoder, ChunksBeyondTheRoomAreRefusedAtTheirSizeLine) {
  const std::string body = "6\r\nabcdef\r\n5\r\nghijk\r\n" + kEnd;
  // 6 + 5 bytes fill a room of 11 exactly, which is still accepted.
  EXPECT_EQ(Decode(body, 1, 11).state, State::kDone);
  // After the first chunk 4 of the 10 bytes are left, so the size line announcing 5 is refused and
  // none of "ghijk" is delivered.
  const Decoded over = Decode(body, 1, 10);
  EXPECT_EQ(over.state, State::kTooLarge);
  EXPECT_EQ(over.data, "abcdef");
  EXPECT_NE(over.problem.find("free space"), std::string::npos);
  // Fifteen hexadecimal digits are exactly 60 bits, so the size is well formed and fails for lack
  // of room, not as bad framing.
  EXPECT_EQ(Decode("FFFFFFFFFFFFFFF\r\n", 100, int64_t{1} << 40).state, State::kTooLarge);
}

TEST(ChunkedDecoder, AnOutputThatRefusesStopsTheFeed) {
  ChunkedDecoder decoder(1 << 20);
  const std::string body = "3\r\nabc\r\n3\r\ndef\r\n" + kEnd;
  int calls = 0;
  const size_t taken = decoder.Feed(body.data(), body.size(), [&](const char*, size_t) {
    ++calls;
    return false;
  });
  // The second chunk is never offered once the output has refused the first.
  EXPECT_EQ(calls, 1);
  // The refused bytes count as taken: 3 for the size line and 3 for the data.
  EXPECT_EQ(taken, 6u);  // "3\r\nabc" and no further
}

}  // namespace
}  // namespace kestrel::http
