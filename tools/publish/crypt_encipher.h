// The publisher's side of the settings cipher: turns a value into the
// letter pairs that TCrypt::Decipher reads back. Kept out of the updater so
// the updater can only ever decipher.
// Thread-safety: no state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::publish {

// The inverse of DecipherWith for the same key and constants. Each byte
// becomes two capital letters, the first from A to J.
std::string EncipherWith(std::string_view value, uint16_t key, uint16_t c1, uint16_t c2);

}  // namespace kestrel::publish
