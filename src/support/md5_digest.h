// MD5 (RFC 1321) over bytes handed in any split: start, add, finish.
//
// Finishing wipes the whole context (chaining values, count and the buffered
// tail of the message), and the block transform keeps no copy of the message
// words, so nothing of a digested file stays behind in the context's memory.
// Thread-safety: a context belongs to one thread; separate contexts may be
// used on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

struct TMd5Context {
  uint32_t State[4];
  uint32_t Count[2];  // message length in bits, low word first
  uint8_t Buffer[64];
};

void Md5Start(TMd5Context& context);
void Md5Add(TMd5Context& context, const void* data, size_t length);
// Writes the 16-byte digest and overwrites the whole context with zeros.
void Md5Finish(TMd5Context& context, uint8_t digest[16]);
// The digest as 32 lower-case hexadecimal digits.
std::string Md5DigestText(const uint8_t digest[16]);
// The digest text of bytes in memory (publishers, tests, benchmarks).
std::string Md5OfBytes(std::string_view data);

}  // namespace kestrel
