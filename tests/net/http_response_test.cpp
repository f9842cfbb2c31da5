// The response-header rules on their own: status from bytes 10-12, the
// field-name match in any letter case, the value buffer and the length number.
#include "net/http_response.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/row_name.h"

namespace kestrel::http {
namespace {

// The version takes eight bytes and a blank the ninth, so the three digits sit at offsets 9 to 11
// and 12 bytes are the least that can yield a status. Anything else in those three places gives 0,
// which stands for "no readable status".
TEST(HttpResponse, StatusComesFromBytesTenToTwelve) {
  EXPECT_EQ(StatusCodeOf("HTTP/1.1 200 OK\r\n\r\n"), 200);
  EXPECT_EQ(StatusCodeOf("HTTP/1.0 404 X\r\n\r\n"), 404);
  EXPECT_EQ(StatusCodeOf("XXXXXXXX 200"), 200);  // version not examined
  EXPECT_EQ(StatusCodeOf("HTTP/1.1 20"), 0);     // shorter than 12 bytes
  EXPECT_EQ(StatusCodeOf("HTTP/1.1 2x0 OK"), 0);
  // With the second blank, bytes 10-12 are " 20". The result is 0, so a leading blank is not
  // skipped as a strtol-style parse would do.
  EXPECT_EQ(StatusCodeOf("HTTP/1.1  200 OK"), 0);
  // The literal is split because "\000" would be read as one octal escape. The explicit 12 keeps
  // the bytes from the NUL on; without it the view would end after 9 bytes and repeat the
  // too-short case.
  EXPECT_EQ(StatusCodeOf(std::string_view("HTTP/1.1 \0"
                                          "00",
                                          12)),
            0);
}

// Only CR LF CR LF ends a header. Two bare line feeds do not, nor do the first three of the four
// bytes.
TEST(HttpResponse, HeaderCompleteNeedsTheEmptyLine) {
  EXPECT_TRUE(HeaderComplete("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_FALSE(HeaderComplete("HTTP/1.1 200 OK\r\n"));
  EXPECT_FALSE(HeaderComplete("HTTP/1.1 200 OK\n\n"));
  EXPECT_FALSE(HeaderComplete("\r\n\r"));
}

// The client peeks at what has arrived and takes only the header: the end
// it finds must be the first empty line, also when that line began in the
// bytes it had taken before, and never one inside the body after it.
TEST(HttpResponse, HeaderEndIsTheFirstEmptyLine) {
  const struct {
    const char* name;
    std::string text;
    // Count of leading bytes of text that were already taken before this look.
    size_t known;
    // Offset just past the empty line, counted from the start of text and not from known; 0 means
    // no end yet. "HTTP/1.1 200 OK" is 15 bytes, so its header ends at 19. With known = 18 only
    // the last line feed is new, so the search has to reach back up to three bytes before known.
    size_t end;
  } rows[] = {
      {"whole header", "HTTP/1.1 200 OK\r\n\r\n", 0, 19},
      {"body follows", "HTTP/1.1 200 OK\r\n\r\nbody\r\n\r\n", 0, 19},
      {"line began before", "HTTP/1.1 200 OK\r\n\r\nbody", 18, 19},
      {"one byte known", "\r\n\r\n", 1, 4},
      {"not yet", "HTTP/1.1 200 OK\r\nServer: x\r\n\r", 10, 0},
      {"bare line feeds", "HTTP/1.1 200 OK\n\nbody", 0, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(HeaderEnd(row.text, row.known), row.end) << row.name;
}

struct FieldRow {
  const char* name;
  std::string header;
  FieldResult result;
  // The buffer's text after the call, whatever the result: an absent or too long field leaves "0".
  std::string value;
};

void PrintTo(const FieldRow& row, std::ostream* os) { *os << row.value; }

class HeaderValueTest : public ::testing::TestWithParam<FieldRow> {};

// The buffer starts full of 'x', so a result that writes nothing or leaves out the terminator
// cannot pass for the expected text. The NUL is needed on every path, because the comparison reads
// the buffer as a C string.
TEST_P(HeaderValueTest, FindsTheValue) {
  const FieldRow& row = GetParam();
  char buffer[kLengthBufferSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(HeaderValueOf(row.header, "Content-Length", buffer, sizeof buffer), row.result);
  EXPECT_EQ(std::string(buffer), row.value);
}

// Ends the status line only. Rows add their own fields and the empty line, and appending just
// "\r\n" makes a complete header without fields.
const std::string kStatus = "HTTP/1.1 200 OK\r\n";

// Blanks are skipped before the value but kept after it, hence "12 ". The name must match from the
// start of a line up to the colon, so X-Content-Length is passed over and 7 is found. A value with
// no CR LF after it counts as found but empty, not as "12". The 29 and 30 nines mark the buffer's
// edge: 29 bytes and the NUL fit, while one more is refused, not cut short.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderValueTest,
    ::testing::Values(
        FieldRow{"space_after_colon", kStatus + "Content-Length: 12\r\n\r\n", FieldResult::kFound,
                 "12"},
        FieldRow{"no_space", kStatus + "Content-Length:12\r\n\r\n", FieldResult::kFound, "12"},
        FieldRow{"blanks_and_tab_skipped", kStatus + "Content-Length: \t 12 \r\n\r\n",
                 FieldResult::kFound, "12 "},
        FieldRow{"lower_case_name", kStatus + "content-length: 12\r\n\r\n", FieldResult::kFound,
                 "12"},
        FieldRow{"mixed_case_name", kStatus + "CONTENT-length: 12\r\n\r\n", FieldResult::kFound,
                 "12"},
        // Only ASCII letters fold: a GBK byte pair is no letter of a name.
        FieldRow{"non_ascii_not_folded", kStatus + "Content-Lengt\xC8: 12\r\n\r\n",
                 FieldResult::kAbsent, "0"},
        FieldRow{"space_before_colon", kStatus + "Content-Length : 12\r\n\r\n",
                 FieldResult::kAbsent, "0"},
        FieldRow{"longer_name_first", kStatus + "X-Content-Length: 5\r\nContent-Length: 7\r\n\r\n",
                 FieldResult::kFound, "7"},
        FieldRow{"first_of_two", kStatus + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
                 FieldResult::kFound, "1"},
        FieldRow{"no_cr_lf", kStatus + "Content-Length: 12", FieldResult::kFound, ""},
        FieldRow{"value_29_bytes", kStatus + "Content-Length: " + std::string(29, '9') + "\r\n\r\n",
                 FieldResult::kFound, std::string(29, '9')},
        FieldRow{"value_30_bytes", kStatus + "Content-Length: " + std::string(30, '9') + "\r\n\r\n",
                 FieldResult::kTooLong, "0"},
        FieldRow{"name_at_the_end", kStatus + "Content-Length:", FieldResult::kFound, ""},
        FieldRow{"empty", "", FieldResult::kAbsent, "0"}),
    testing::RowName());

struct LengthRow {
  const char* name;
  std::string value;
  bool fits;
  int64_t length;
};

void PrintTo(const LengthRow& row, std::ostream* os) { *os << row.value; }

class ParseLengthTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(ParseLengthTest, Parses) {
  const LengthRow& row = GetParam();
  // A start value that no row expects, so that returning true without storing a number fails even
  // where the expected length is 0.
  int64_t length = 12345;
  EXPECT_EQ(ParseLength(row.value, length), row.fits);
  // When the number does not fit, only the false result is checked, so callers cannot count on
  // what length holds then.
  if (row.fits) {
    EXPECT_EQ(length, row.length);
  }
}

// Parsing stops at the first byte that is not a decimal digit: "20abc" gives 20, and "0x400" gives
// 0 because it stops at the x. Text without digits is 0 and still true; only a number outside
// int64_t is false. 4294967297 is 2^32 + 1 and would come out as 1 if it passed through 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseLengthTest,
    ::testing::Values(
        LengthRow{"decimal", "20", true, 20}, LengthRow{"leading_blanks", " \t20", true, 20},
        LengthRow{"trailing_letters", "20abc", true, 20}, LengthRow{"empty", "", true, 0},
        LengthRow{"letters", "abc", true, 0}, LengthRow{"hex_not_read", "0x400", true, 0},
        LengthRow{"hex_digits_not_read", "ff", true, 0}, LengthRow{"minus", "-20", true, -20},
        LengthRow{"plus", "+20", true, 20},
        LengthRow{"past_32_bits", "4294967297", true, 4294967297LL},
        LengthRow{"ten_to_the_18", "1000000000000000000", true, 1000000000000000000LL},
        LengthRow{"int64_max", "9223372036854775807", true, INT64_MAX},
        LengthRow{"past_int64_max", "9223372036854775808", false, 0},
        LengthRow{"int64_min", "-9223372036854775808", true, INT64_MIN},
        LengthRow{"past_int64_min", "-9223372036854775809", false, 0},
        LengthRow{"twenty_digits", "99999999999999999999", false, 0}),
    testing::RowName());

// Joins the status, field and number rules: a length comes back only for status 200 with a value
// above zero, and every refusal here is -1. 5000000000 would shrink to 705032704 in 32 bits.
TEST(HttpResponse, AcceptedBodyLength) {
  EXPECT_EQ(AcceptedBodyLength(kStatus + "Content-Length: 5000000000\r\n\r\n"), 5000000000LL);
  // The length is usable here; the status alone causes the refusal.
  EXPECT_EQ(AcceptedBodyLength("HTTP/1.1 206 P\r\nContent-Length: 5\r\n\r\n"), -1);
  EXPECT_EQ(AcceptedBodyLength(kStatus + "Content-Length: 0\r\n\r\n"), -1);
  EXPECT_EQ(AcceptedBodyLength(kStatus + "Content-Length: -1\r\n\r\n"), -1);
  EXPECT_EQ(AcceptedBodyLength(kStatus + "\r\n"), -1);
  EXPECT_EQ(AcceptedBodyLength(kStatus + "Content-Length: " + std::string(30, '1') + "\r\n\r\n"),
            -1);
  // Twenty digits fit the value buffer, so this is refused for the number's range, whereas the 30
  // digits above already fail as too long a value.
  EXPECT_EQ(AcceptedBodyLength(kStatus + "Content-Length: 99999999999999999999\r\n\r\n"), -1);
}

}  // namespace
}  // namespace kestrel::http
