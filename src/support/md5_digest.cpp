#include "support/md5_digest.h"

#include <cstring>

namespace kestrel {

namespace {

// Stores through a volatile pointer are never dropped as dead, unlike a
// memset of memory that is not read again.
void Wipe(void* data, size_t length) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The round functions are written so that the part not depending on b (the
// value the previous step just produced) can be computed ahead: MD5 is one
// long dependency chain, and its length per step sets the speed.
// G: (b & d) | (c & ~d), the two halves never overlap, so '+' equals '|'.
#define KESTREL_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KESTREL_MD5_G(b, c, d) ((~(d) & (c)) + ((d) & (b)))
#define KESTREL_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define KESTREL_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define KESTREL_MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += (x) + (t);                              \
  (a) += f(b, c, d);                             \
  (a) = Rotl((a), (s)) + (b)

// The message words are read straight from the block each time a step
// needs one: no decoded copy of the data is ever stored, so none is left
// behind to wipe, and the loads stay off the dependency chain.
#define KESTREL_MD5_W(i) LoadLe32(data + 4 * (i))

// Transforms `blocks` consecutive 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    KESTREL_MD5_STEP(KESTREL_MD5_F, a, b, c, d, KESTREL_MD5_W(0), 0xd76aa478, 7);
    KESTREL_MD5_STEP(KESTREL_MD5_F, d, a, b, c, KESTREL_MD5_W(1), 0xe8c7b756, 12);
    KESTREL_MD5_STEP(KESTREL_MD5_F, c, d, a, b, KESTREL_MD5_W(2), 0x242070db, 17);
    KESTREL_MD5_STEP(KESTREL_MD5_F, b, c, d, a, KESTREL_MD5_W(3), 0xc1bdceee, 22);
    KESTREL_MD5_STEP(KESTREL_MD5_F, a, b, c, d, KESTREL_MD5_W(4), 0xf57c0faf, 7);
    KESTREL_MD5_STEP(KESTREL_MD5_F, d, a, b, c, KESTREL_MD5_W(5), 0x4787c62a, 12);
    KESTREL_MD5_STEP(KESTREL_MD5_F, c, d, a, b, KESTREL_MD5_W(6), 0xa8304613, 17);
    KESTREL_MD5_STEP(KESTREL_MD5_F, b, c, d, a, KESTREL_MD5_W(7), 0xfd469501, 22);
    KESTREL_MD5_STEP(KESTREL_MD5_F, a, b, c, d, KESTREL_MD5_W(8), 0x698098d8, 7);
    KESTREL_MD5_STEP(KESTREL_MD5_F, d, a, b, c, KESTREL_MD5_W(9), 0x8b44f7af, 12);
    KESTREL_MD5_STEP(KESTREL_MD5_F, c, d, a, b, KESTREL_MD5_W(10), 0xffff5bb1, 17);
    KESTREL_MD5_STEP(KESTREL_MD5_F, b, c, d, a, KESTREL_MD5_W(11), 0x895cd7be, 22);
    KESTREL_MD5_STEP(KESTREL_MD5_F, a, b, c, d, KESTREL_MD5_W(12), 0x6b901122, 7);
    KESTREL_MD5_STEP(KESTREL_MD5_F, d, a, b, c, KESTREL_MD5_W(13), 0xfd987193, 12);
    KESTREL_MD5_STEP(KESTREL_MD5_F, c, d, a, b, KESTREL_MD5_W(14), 0xa679438e, 17);
    KESTREL_MD5_STEP(KESTREL_MD5_F, b, c, d, a, KESTREL_MD5_W(15), 0x49b40821, 22);

    KESTREL_MD5_STEP(KESTREL_MD5_G, a, b, c, d, KESTREL_MD5_W(1), 0xf61e2562, 5);
    KESTREL_MD5_STEP(KESTREL_MD5_G, d, a, b, c, KESTREL_MD5_W(6), 0xc040b340, 9);
    KESTREL_MD5_STEP(KESTREL_MD5_G, c, d, a, b, KESTREL_MD5_W(11), 0x265e5a51, 14);
    KESTREL_MD5_STEP(KESTREL_MD5_G, b, c, d, a, KESTREL_MD5_W(0), 0xe9b6c7aa, 20);
    KESTREL_MD5_STEP(KESTREL_MD5_G, a, b, c, d, KESTREL_MD5_W(5), 0xd62f105d, 5);
    KESTREL_MD5_STEP(KESTREL_MD5_G, d, a, b, c, KESTREL_MD5_W(10), 0x02441453, 9);
    KESTREL_MD5_STEP(KESTREL_MD5_G, c, d, a, b, KESTREL_MD5_W(15), 0xd8a1e681, 14);
    KESTREL_MD5_STEP(KESTREL_MD5_G, b, c, d, a, KESTREL_MD5_W(4), 0xe7d3fbc8, 20);
    KESTREL_MD5_STEP(KESTREL_MD5_G, a, b, c, d, KESTREL_MD5_W(9), 0x21e1cde6, 5);
    KESTREL_MD5_STEP(KESTREL_MD5_G, d, a, b, c, KESTREL_MD5_W(14), 0xc33707d6, 9);
    KESTREL_MD5_STEP(KESTREL_MD5_G, c, d, a, b, KESTREL_MD5_W(3), 0xf4d50d87, 14);
    KESTREL_MD5_STEP(KESTREL_MD5_G, b, c, d, a, KESTREL_MD5_W(8), 0x455a14ed, 20);
    KESTREL_MD5_STEP(KESTREL_MD5_G, a, b, c, d, KESTREL_MD5_W(13), 0xa9e3e905, 5);
    KESTREL_MD5_STEP(KESTREL_MD5_G, d, a, b, c, KESTREL_MD5_W(2), 0xfcefa3f8, 9);
    KESTREL_MD5_STEP(KESTREL_MD5_G, c, d, a, b, KESTREL_MD5_W(7), 0x676f02d9, 14);
    KESTREL_MD5_STEP(KESTREL_MD5_G, b, c, d, a, KESTREL_MD5_W(12), 0x8d2a4c8a, 20);

    KESTREL_MD5_STEP(KESTREL_MD5_H, a, b, c, d, KESTREL_MD5_W(5), 0xfffa3942, 4);
    KESTREL_MD5_STEP(KESTREL_MD5_H, d, a, b, c, KESTREL_MD5_W(8), 0x8771f681, 11);
    KESTREL_MD5_STEP(KESTREL_MD5_H, c, d, a, b, KESTREL_MD5_W(11), 0x6d9d6122, 16);
    KESTREL_MD5_STEP(KESTREL_MD5_H, b, c, d, a, KESTREL_MD5_W(14), 0xfde5380c, 23);
    KESTREL_MD5_STEP(KESTREL_MD5_H, a, b, c, d, KESTREL_MD5_W(1), 0xa4beea44, 4);
    KESTREL_MD5_STEP(KESTREL_MD5_H, d, a, b, c, KESTREL_MD5_W(4), 0x4bdecfa9, 11);
    KESTREL_MD5_STEP(KESTREL_MD5_H, c, d, a, b, KESTREL_MD5_W(7), 0xf6bb4b60, 16);
    KESTREL_MD5_STEP(KESTREL_MD5_H, b, c, d, a, KESTREL_MD5_W(10), 0xbebfbc70, 23);
    KESTREL_MD5_STEP(KESTREL_MD5_H, a, b, c, d, KESTREL_MD5_W(13), 0x289b7ec6, 4);
    KESTREL_MD5_STEP(KESTREL_MD5_H, d, a, b, c, KESTREL_MD5_W(0), 0xeaa127fa, 11);
    KESTREL_MD5_STEP(KESTREL_MD5_H, c, d, a, b, KESTREL_MD5_W(3), 0xd4ef3085, 16);
    KESTREL_MD5_STEP(KESTREL_MD5_H, b, c, d, a, KESTREL_MD5_W(6), 0x04881d05, 23);
    KESTREL_MD5_STEP(KESTREL_MD5_H, a, b, c, d, KESTREL_MD5_W(9), 0xd9d4d039, 4);
    KESTREL_MD5_STEP(KESTREL_MD5_H, d, a, b, c, KESTREL_MD5_W(12), 0xe6db99e5, 11);
    KESTREL_MD5_STEP(KESTREL_MD5_H, c, d, a, b, KESTREL_MD5_W(15), 0x1fa27cf8, 16);
    KESTREL_MD5_STEP(KESTREL_MD5_H, b, c, d, a, KESTREL_MD5_W(2), 0xc4ac5665, 23);

    KESTREL_MD5_STEP(KESTREL_MD5_I, a, b, c, d, KESTREL_MD5_W(0), 0xf4292244, 6);
    KESTREL_MD5_STEP(KESTREL_MD5_I, d, a, b, c, KESTREL_MD5_W(7), 0x432aff97, 10);
    KESTREL_MD5_STEP(KESTREL_MD5_I, c, d, a, b, KESTREL_MD5_W(14), 0xab9423a7, 15);
    KESTREL_MD5_STEP(KESTREL_MD5_I, b, c, d, a, KESTREL_MD5_W(5), 0xfc93a039, 21);
    KESTREL_MD5_STEP(KESTREL_MD5_I, a, b, c, d, KESTREL_MD5_W(12), 0x655b59c3, 6);
    KESTREL_MD5_STEP(KESTREL_MD5_I, d, a, b, c, KESTREL_MD5_W(3), 0x8f0ccc92, 10);
    KESTREL_MD5_STEP(KESTREL_MD5_I, c, d, a, b, KESTREL_MD5_W(10), 0xffeff47d, 15);
    KESTREL_MD5_STEP(KESTREL_MD5_I, b, c, d, a, KESTREL_MD5_W(1), 0x85845dd1, 21);
    KESTREL_MD5_STEP(KESTREL_MD5_I, a, b, c, d, KESTREL_MD5_W(8), 0x6fa87e4f, 6);
    KESTREL_MD5_STEP(KESTREL_MD5_I, d, a, b, c, KESTREL_MD5_W(15), 0xfe2ce6e0, 10);
    KESTREL_MD5_STEP(KESTREL_MD5_I, c, d, a, b, KESTREL_MD5_W(6), 0xa3014314, 15);
    KESTREL_MD5_STEP(KESTREL_MD5_I, b, c, d, a, KESTREL_MD5_W(13), 0x4e0811a1, 21);
    KESTREL_MD5_STEP(KESTREL_MD5_I, a, b, c, d, KESTREL_MD5_W(4), 0xf7537e82, 6);
    KESTREL_MD5_STEP(KESTREL_MD5_I, d, a, b, c, KESTREL_MD5_W(11), 0xbd3af235, 10);
    KESTREL_MD5_STEP(KESTREL_MD5_I, c, d, a, b, KESTREL_MD5_W(2), 0x2ad7d2bb, 15);
    KESTREL_MD5_STEP(KESTREL_MD5_I, b, c, d, a, KESTREL_MD5_W(9), 0xeb86d391, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef KESTREL_MD5_F
#undef KESTREL_MD5_G
#undef KESTREL_MD5_H
#undef KESTREL_MD5_I
#undef KESTREL_MD5_STEP
#undef KESTREL_MD5_W

}  // namespace

void Md5Start(TMd5Context& context) {
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
  context.Count[0] = 0;
  context.Count[1] = 0;
  std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void Md5Add(TMd5Context& context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  size_t held = (context.Count[0] >> 3) & 63;
  uint64_t bits = (static_cast<uint64_t>(context.Count[1]) << 32 | context.Count[0]) +
                  (static_cast<uint64_t>(length) << 3);
  context.Count[0] = static_cast<uint32_t>(bits);
  context.Count[1] = static_cast<uint32_t>(bits >> 32);

  if (held > 0) {
    size_t take = 64 - held;
    if (length < take) {
      std::memcpy(context.Buffer + held, input, length);
      return;
    }
    std::memcpy(context.Buffer + held, input, take);
    Transform(context.State, context.Buffer, 1);
    input += take;
    length -= take;
  }
  // Whole blocks straight from the caller's memory: no copy on the hot path.
  if (length >= 64) {
    Transform(context.State, input, length / 64);
    input += length & ~static_cast<size_t>(63);
    length &= 63;
  }
  if (length > 0) std::memcpy(context.Buffer, input, length);
}

void Md5Finish(TMd5Context& context, uint8_t digest[16]) {
  uint8_t length_bytes[8];
  StoreLe32(length_bytes, context.Count[0]);
  StoreLe32(length_bytes + 4, context.Count[1]);
  // One 1 bit, then zeros up to 56 bytes modulo 64, then the bit length.
  static const uint8_t kPadding[64] = {0x80};
  size_t held = (context.Count[0] >> 3) & 63;
  size_t pad = held < 56 ? 56 - held : 120 - held;
  Md5Add(context, kPadding, pad);
  Md5Add(context, length_bytes, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context.State[i]);
  Wipe(&context, sizeof context);
}

std::string Md5DigestText(const uint8_t digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

std::string Md5OfBytes(std::string_view data) {
  TMd5Context context;
  Md5Start(context);
  Md5Add(context, data.data(), data.size());
  uint8_t digest[16];
  Md5Finish(context, digest);
  return Md5DigestText(digest);
}

}  // namespace kestrel
