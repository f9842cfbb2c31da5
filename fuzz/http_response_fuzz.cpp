// Fuzzes the reading of a response header: completeness, status, field
// lookup with every buffer size, and the Content-Length number, checked
// against a wide-integer reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_checks.h"
#include "net/http_response.h"

using namespace kestrel::http;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The same rule as ParseLength, in 128 bits: ok is false past 64 bits.
void ReferenceLength(std::string_view v, bool& ok, int64_t& out) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  __int128 sum = 0;
  ok = true;
  for (; i < v.size() && IsDigit(v[i]); ++i) {
    sum = sum * 10 + (v[i] - '0');
    if (sum > (static_cast<__int128>(1) << 64)) {
      ok = false;  // past 64 bits whatever follows
      break;
    }
  }
  if (negative) sum = -sum;
  if (sum > INT64_MAX || sum < INT64_MIN) ok = false;
  out = ok ? static_cast<int64_t>(sum) : 0;
}

using kestrel::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kHeaderCapacity) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view header = input.substr(0, kHeaderCapacity);

  (void)HeaderComplete(header);
  int32_t status = StatusCodeOf(header);
  Check(status >= 0 && status <= 999);

  // Every buffer size from the smallest allowed up to the real one; the
  // result must always be terminated inside the buffer.
  for (size_t buffer_size = 2; buffer_size <= kLengthBufferSize; ++buffer_size) {
    char buffer[kLengthBufferSize + 8];
    std::memset(buffer, 'X', sizeof buffer);
    FieldResult r = HeaderValueOf(header, "Content-Length", buffer, buffer_size);
    Check(std::memchr(buffer, '\0', buffer_size) != nullptr);
    Check(buffer[buffer_size] == 'X');  // nothing written past the buffer
    if (r != FieldResult::kFound) Check(std::strcmp(buffer, "0") == 0);
  }

  // The number rule on the raw input (longer than any buffer).
  int64_t length = 12345;
  bool ok = ParseLength(input, length);
  bool ref_ok;
  int64_t ref;
  ReferenceLength(input, ref_ok, ref);
  Check(ok == ref_ok);
  if (ok) Check(length == ref);

  int64_t accepted = AcceptedBodyLength(header);
  Check(accepted == -1 || accepted > 0);
  if (accepted > 0) Check(status == 200);
  return 0;
}
