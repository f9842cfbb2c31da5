/*
 * Reads single facts out of a raw HTTP response header held as one block of text. Lookups walk it
 * line by line at each CR LF and compare names without regard to ASCII case. HeaderValueOf copies
 * a field's value into the caller's buffer, and the transfer coding and body length are judged
 * from that copy. The functions keep no state, so a caller may ask in any order once it has the
 * header.
 */
#include "net/http_response.h"

#include <cstring>
#include <limits>

namespace kestrel::http {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Field names are tokens of ASCII letters, digits and marks, and HTTP
// matches them without regard to letter case: servers and proxies that
// write "content-length" are as right as those that write "Content-Length".
bool StartsWithFieldName(std::string_view line, std::string_view name) {
  // The size test comes first because it makes the index of the colon valid. The colon must follow
  // the name directly, so "Content-Length-X:" does not match "Content-Length".
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (AsciiLower(line[i]) != AsciiLower(name[i])) return false;
  return true;
}

// Offset of the first line that starts with name + ':'; npos when none.
size_t FindFieldLine(std::string_view header, std::string_view name) {
  size_t line = 0;
  while (line < header.size()) {
    if (StartsWithFieldName(header.substr(line), name)) return line;
    size_t end = header.find("\r\n", line);
    if (end == std::string_view::npos) break;
    line = end + 2;
  }
  return std::string_view::npos;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  // Written as a sum because text.size() - word.size() would wrap around when the word is longer
  // than the text.
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (EqualIgnoringCase(text.substr(i, word.size()), word)) return true;
  return false;
}

}  // namespace

bool HeaderComplete(std::string_view header) {
  return header.size() >= 4 && header.substr(header.size() - 4) == "\r\n\r\n";
}

size_t HeaderEnd(std::string_view text, size_t known) {
  // The empty line may straddle two reads, so the search backs up three bytes. With 10 known bytes
  // ending in CR LF CR, it starts at 7, finds the mark once the LF arrives and returns 11. No real
  // end is below 4, which leaves 0 free to mean "none".
  const size_t from = known > 3 ? known - 3 : 0;
  const size_t at = text.find("\r\n\r\n", from);
  return at == std::string_view::npos ? 0 : at + 4;
}

// In "HTTP/1.1 404 Not Found" the digits stand at offsets 9 to 11. A shorter header or a non-digit
// there gives 0.
int32_t StatusCodeOf(std::string_view header) {
  if (header.size() < 12) return 0;
  int32_t code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!IsDigit(header[i])) return 0;
    code = code * 10 + (header[i] - '0');
  }
  return code;
}

FieldResult HeaderValueOf(std::string_view header, std::string_view name, char* buffer,
                          size_t size) {
  // Written before any check, so the buffer needs at least 2 bytes and holds "0" when the field is
  // absent or its value too long.
  std::memcpy(buffer, "0", 2);
  size_t line = FindFieldLine(header, name);
  if (line == std::string_view::npos) return FieldResult::kAbsent;
  size_t start = line + name.size() + 1;
  while (start < header.size() && IsBlank(header[start])) ++start;
  size_t end = header.find("\r\n", start);
  std::string_view value;
  if (end != std::string_view::npos) value = header.substr(start, end - start);
  // The extra byte is for the terminator: a buffer of 4 takes "123" but not "1234".
  if (value.size() + 1 > size) return FieldResult::kTooLong;
  // An empty value may have no data pointer at all, which memcpy must not
  // be given even for zero bytes.
  if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return FieldResult::kFound;
}

// Reading stops at the first non-digit, and a value without digits gives 0. On false, length is
// left as it was.
bool ParseLength(std::string_view value, int64_t& length) {
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // Accumulated as a negative number so that the most negative value fits.
  int64_t sum = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < value.size() && IsDigit(value[i]); ++i) {
    int digit = value[i] - '0';
    // Division rounds toward zero, which makes this the exact bound. At sum -922337203685477580 a
    // digit 8 still fits and gives the minimum, while 9 is refused.
    if (sum < (kMin + digit) / 10) return false;
    sum = sum * 10 - digit;
  }
  // The minimum has no positive counterpart, so negating it would overflow.
  if (!negative && sum == kMin) return false;
  length = negative ? sum : -sum;
  return true;
}

// HTTP/1.1 connections persist unless told otherwise; other versions count as closing. Each
// Connection line is examined, not just the first, and "close" may stand among other options.
bool KeepsConnection(std::string_view header) {
  if (header.substr(0, 9) != "HTTP/1.1 ") return false;
  size_t line = 0;
  while (line < header.size()) {
    size_t end = header.find("\r\n", line);
    if (end == std::string_view::npos) break;
    std::string_view text = header.substr(line, end - line);
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && EqualIgnoringCase(text.substr(0, colon), "Connection") &&
        ContainsIgnoringCase(text.substr(colon + 1), "close"))
      return false;
    line = end + 2;
  }
  return true;
}

bool HasField(std::string_view header, std::string_view name) {
  return FindFieldLine(header, name) != std::string_view::npos;
}

TransferCoding TransferCodingOf(std::string_view header) {
  char value[kHeaderCapacity + 1];
  // Only a missing field means no coding. An empty value or a list such as "gzip, chunked" ends up
  // as kOther.
  if (HeaderValueOf(header, "Transfer-Encoding", value, sizeof value) == FieldResult::kAbsent)
    return TransferCoding::kNone;
  std::string_view coding = value;
  while (!coding.empty() && IsBlank(coding.back())) coding.remove_suffix(1);
  return EqualIgnoringCase(coding, "chunked") ? TransferCoding::kChunked : TransferCoding::kOther;
}

int64_t AcceptedBodyLength(std::string_view header) {
  if (StatusCodeOf(header) != 200) return -1;
  char value[kLengthBufferSize];
  // An absent field needs no case of its own: the buffer then holds "0", which the test for a
  // positive length turns into -1.
  if (HeaderValueOf(header, "Content-Length", value, sizeof value) == FieldResult::kTooLong)
    return -1;
  int64_t length = 0;
  if (!ParseLength(value, length) || length <= 0) return -1;
  return length;
}

}  // namespace kestrel::http
