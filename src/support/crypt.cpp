#include "support/Crypt.h"

#include <exception>

#include "platform/ini_file.h"

namespace kestrel {

namespace {

uint8_t PairValue(unsigned char c1, unsigned char c2) {
  // Unsigned wrap-around is the format: "JW" and "AA" both give 0.
  unsigned value = (static_cast<unsigned>(c1) - 65u) * 26u + (static_cast<unsigned>(c2) - 65u);
  return static_cast<uint8_t>(value & 0xFFu);
}

}  // namespace

// The settings come from the build (cmake/KestrelSettings.cmake); a value
// that does not fit 16 bits would silently become another key.
static_assert(KESTREL_CRYPT_KEY >= 0 && KESTREL_CRYPT_KEY <= 0xFFFF, "KESTREL_CRYPT_KEY: 16 bits");
static_assert(KESTREL_CRYPT_C1 >= 0 && KESTREL_CRYPT_C1 <= 0xFFFF, "KESTREL_CRYPT_C1: 16 bits");
static_assert(KESTREL_CRYPT_C2 >= 0 && KESTREL_CRYPT_C2 <= 0xFFFF, "KESTREL_CRYPT_C2: 16 bits");

const TCrypt Crypt;

uint16_t CryptKey() { return static_cast<uint16_t>(KESTREL_CRYPT_KEY); }
uint16_t CryptC1() { return static_cast<uint16_t>(KESTREL_CRYPT_C1); }
uint16_t CryptC2() { return static_cast<uint16_t>(KESTREL_CRYPT_C2); }

std::string DecipherWith(std::string_view text, uint16_t key, uint16_t c1, uint16_t c2) {
  const size_t count = text.size() / 2;
  std::string out(count, '\0');
  uint32_t running = key;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = PairValue(static_cast<unsigned char>(text[2 * i]),
                                static_cast<unsigned char>(text[2 * i + 1]));
    out[i] = static_cast<char>(b ^ static_cast<uint8_t>(running >> 8));
    // The key runs on the enciphered byte, so a value deciphers the same
    // wherever it is read from.
    running = ((b + running) * c1 + c2) & 0xFFFFu;
  }
  return out;
}

std::string TCrypt::Decipher(std::string text, uint16_t key) const {
  return DecipherWith(text, key, CryptC1(), CryptC2());
}

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& default_value) {
  std::string result;
  try {
    platform::TIniFile ini(path);
    result = ini.ReadString(section, key, default_value);
    result = Crypt.Decipher(result, CryptKey());
  } catch (...) {
    // The caller sees only the value: an empty one ends the run quietly.
  }
  return result;
}

}  // namespace kestrel
