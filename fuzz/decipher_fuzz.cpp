// Fuzzes the settings cipher: Decipher takes any bytes, gives exactly half
// their length, ignores an odd last byte, and undoes the publisher's
// Encipher for any value and key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"
#include "publish/crypt_encipher.h"
#include "support/Crypt.h"

using namespace kestrel;

namespace {

using kestrel::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint16_t key = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const std::string plain = Crypt.Decipher(text, key);
  Check(plain.size() == text.size() / 2);
  Check(plain == DecipherWith(text, key, CryptC1(), CryptC2()));
  if (text.size() % 2 == 1) Check(plain == Crypt.Decipher(text.substr(0, text.size() - 1), key));

  const std::string letters = publish::EncipherWith(text, key, CryptC1(), CryptC2());
  Check(letters.size() == 2 * text.size());
  Check(Crypt.Decipher(letters, key) == text);
  return 0;
}
