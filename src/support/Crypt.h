// Enciphered settings values: the host stores some values of its settings
// file as capital-letter pairs run through a 16-bit running key. The
// updater only deciphers; the inverse lives in the publisher tool.
//
// The cipher hides an address from a casual reader of the settings file; it
// is not protection against anyone who has the updater's binary.
//
// Thread-safety: TCrypt has no state; Decipher may run on any thread at
// once. ReadIniString creates and frees its own reader on every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

class TCrypt {
 public:
  // Two letters per byte: ((c1 - 'A') * 26 + (c2 - 'A')) mod 256, then XOR
  // with the running key's high byte. Any byte values go through the same
  // arithmetic; an odd last letter is ignored; zero bytes stay. The result
  // has exactly text.size() / 2 bytes. Uses the build's C1 and C2.
  std::string Decipher(std::string text, uint16_t key) const;

  // The inverse of Decipher. Defined only in the publisher tool, so that
  // any use inside the updater fails to link.
  std::string Encipher(std::string_view value, uint16_t key) const;
};

// The same stages with explicit constants, for tests and tools that need
// the arithmetic independent of the build's values.
std::string DecipherWith(std::string_view text, uint16_t key, uint16_t c1, uint16_t c2);

// The cipher constants of this build (cmake/KestrelSettings.cmake).
uint16_t CryptKey();
uint16_t CryptC1();
uint16_t CryptC2();

// The one cipher object of the program.
extern const TCrypt Crypt;

// The deciphered value of `key` in `section` of the INI file at `path`, or
// the deciphered default when the file, section or key is missing. Never
// throws: on any error the value held at that moment is returned (empty
// when the read itself failed).
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& default_value);

}  // namespace kestrel
