// Digest texts as update.dat lists them and as Md5OfFile gives them.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Every leading and trailing byte of value 32 or below removed, then
// upper-cased with UpperCaseText: how both sides of a comparison are read.
std::string NormaliseDigest(std::string_view text);
// Equal once both are normalised, ignoring letter case.
bool SameDigest(std::string_view a, std::string_view b);
// Exactly 32 hexadecimal digits (either case): a digest a file can be held
// to. Anything else (empty, cut short, stray text) proves nothing.
bool IsWellFormedDigest(std::string_view digest);

}  // namespace kestrel
