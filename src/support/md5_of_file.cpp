// Placeholder: the digest comes with the download work.
#include "support/Md5.h"

namespace kestrel {
std::string Md5OfFile(const std::string&) { return std::string(); }
}  // namespace kestrel
