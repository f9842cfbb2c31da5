// Reading the response header that IEAdList receives: pure functions over
// the header bytes, with no I/O and no state, so that each rule about
// status, fields and length can be tested (and fuzzed) on its own.
//
// Lines are separated by CR LF. Every function takes the header as the
// bytes stored so far (at most kHeaderCapacity) and never reads beyond.
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::http {

// Bytes a response header may take, its closing empty line included.
inline constexpr size_t kHeaderCapacity = 1024;
// The buffer a Content-Length value is copied into, terminator included.
inline constexpr size_t kLengthBufferSize = 30;

// True when the header ends in CR LF CR LF (the empty line that closes it).
bool HeaderComplete(std::string_view header);
// The length of the shortest complete header that `text` begins with,
// looking only at ends after its first `known` bytes (which are known not
// to complete it); 0 when none ends within `text`.
size_t HeaderEnd(std::string_view text, size_t known);

// The status code: the number formed by the 10th, 11th and 12th bytes,
// which in "HTTP/1.x NNN reason" are the three digits. The version and the
// reason are not examined. 0 when the header is shorter than 12 bytes or
// those bytes are not three digits, so such a header never counts as 200.
int32_t StatusCodeOf(std::string_view header);

enum class FieldResult { kFound, kAbsent, kTooLong };

// Looks for the first line that begins with `name` followed by ':' (the
// name in any letter case, as HTTP defines field names). Writes "0" into `buffer` first; when
// found, the value (after the colon, spaces and tabs skipped, up to the line's CR LF; empty when
// the line has no CR LF) replaces it. A value that does not fit `size` bytes with its terminator is
// refused (kTooLong) and the buffer keeps "0". `size` must be at least 2.
FieldResult HeaderValueOf(std::string_view header, std::string_view name, char* buffer,
                          size_t size);

// The decimal number at the start of a Content-Length value: leading
// spaces and tabs skipped, an optional sign, then digits up to the first
// other character; 0 when there are none. False when the number does not
// fit 64 bits.
bool ParseLength(std::string_view value, int64_t& length);

// True when the connection may carry the next request after this
// response's body: the status line says HTTP/1.1 and no Connection field
// (its name in any letter case) lists "close".
bool KeepsConnection(std::string_view header);

// True when the header has a field of that name (in any letter case).
bool HasField(std::string_view header, std::string_view name);

enum class TransferCoding { kNone, kChunked, kOther };

// The response's Transfer-Encoding: kNone without the field, kChunked when
// it names "chunked" alone (any letter case, blanks around it), kOther for
// anything else, a coding the client never asks for and cannot undo.
TransferCoding TransferCodingOf(std::string_view header);

// Status and length of a complete header together: the body length when
// the status is 200 and Content-Length holds a positive number that fits
// its buffer and 64 bits; -1 for every other header.
int64_t AcceptedBodyLength(std::string_view header);

}  // namespace kestrel::http
