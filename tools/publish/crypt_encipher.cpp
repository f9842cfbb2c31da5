#include "publish/crypt_encipher.h"

#include "support/Crypt.h"

namespace kestrel::publish {

std::string EncipherWith(std::string_view value, uint16_t key, uint16_t c1, uint16_t c2) {
  std::string text;
  text.reserve(value.size() * 2);
  uint32_t running = key;
  for (char c : value) {
    const uint8_t b = static_cast<uint8_t>(c) ^ static_cast<uint8_t>(running >> 8);
    text.push_back(static_cast<char>('A' + b / 26));
    text.push_back(static_cast<char>('A' + b % 26));
    // The running key advances on the enciphered byte, as the reader does.
    running = ((b + running) * c1 + c2) & 0xFFFFu;
  }
  return text;
}

}  // namespace kestrel::publish

namespace kestrel {

std::string TCrypt::Encipher(std::string_view value, uint16_t key) const {
  return publish::EncipherWith(value, key, CryptC1(), CryptC2());
}

}  // namespace kestrel
